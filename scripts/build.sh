#!/bin/sh
# Installs the build tools if needed and builds the release into build-release/:
# the binary and the gzipped manual page, all that cmake --install needs.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh g++ cmake ninja-build
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVA_TESTS=OFF >/dev/null
cmake --build build-release
