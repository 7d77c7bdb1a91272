#!/bin/sh
# Installs the build tools if needed and builds the release binary into build-release/.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh g++ cmake ninja-build
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVA_TESTS=OFF >/dev/null
cmake --build build-release --target tolva
