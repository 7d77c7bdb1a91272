#!/bin/sh
# Thread check: builds the binary and the end-to-end and robustness tests
# with ThreadSanitizer in build-tsan and runs those tests there. They run the
# sanitized binary with several threads; a data race makes it exit with
# status 66, which fails the test.
#
#   scripts/tsan-check.sh [ctest arguments...]     e.g. scripts/tsan-check.sh -R Threads
#   JOBS=N                                         build and test with N jobs (default: every CPU)
set -eu
cd "$(dirname "$0")/.."
jobs="${JOBS:-$(nproc)}"
scripts/install-deps.sh g++ cmake ninja-build libgtest-dev 7zip unzip pkg-config
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVA_TESTS=ON -DTOLVA_FUZZ=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=thread" >/dev/null
cmake --build build-tsan -j "$jobs"
export TSAN_OPTIONS="halt_on_error=1:exitcode=66"
ctest --test-dir build-tsan --output-on-failure -j"$jobs" --timeout 900 -R "e2e|E2e|Threads|Faults|Interrupts|UpdateRun" "$@"
