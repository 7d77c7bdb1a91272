#!/bin/sh
# Memory check: builds the whole tree with AddressSanitizer, LeakSanitizer and
# UndefinedBehaviorSanitizer in build-asan and runs the complete test suite
# there, error paths included (the end-to-end and robustness tests run the
# sanitized binary, whose reports fail the run: the binary exits non-zero and
# its error output is checked).
#
#   scripts/asan-check.sh [ctest arguments...]     e.g. scripts/asan-check.sh -R robust
#   JOBS=N                                         build and test with N jobs (default: every CPU)
set -eu
cd "$(dirname "$0")/.."
jobs="${JOBS:-$(nproc)}"
scripts/install-deps.sh g++ cmake ninja-build libgtest-dev 7zip unzip pkg-config
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVA_SANITIZE=ON -DTOLVA_TESTS=ON -DTOLVA_FUZZ=OFF >/dev/null
cmake --build build-asan -j "$jobs"
# A leak or an error ends the process with status 23 and a report on standard error.
export ASAN_OPTIONS="detect_leaks=1:exitcode=23:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
ctest --test-dir build-asan --output-on-failure -j"$jobs" --timeout 600 "$@"
