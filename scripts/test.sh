#!/bin/sh
# Installs everything the tests need, builds, runs the whole test suite, then
# runs each fuzzer for a few seconds.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh g++ cmake ninja-build libgtest-dev 7zip unzip groff python3
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-test
ctest --test-dir build-test --output-on-failure -j"$(nproc)" --timeout 300
FUZZ_JOBS=3 scripts/fuzz.sh 5
