#!/bin/sh
# Installs everything the tests need, builds, and runs the whole test suite.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh g++ cmake ninja-build libgtest-dev 7zip unzip
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-test
ctest --test-dir build-test --output-on-failure -j"$(nproc)" --timeout 300
