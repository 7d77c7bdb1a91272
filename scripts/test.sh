#!/bin/sh
# CI: installs everything the tests need, builds, runs the whole test suite,
# then the same suite under the sanitizers (scripts/asan-check.sh), then the
# tests that run threads under ThreadSanitizer (scripts/tsan-check.sh --ci),
# then each fuzzer for a few seconds; ends with one line that says what ran
# and passed.
#
#   JOBS=N scripts/test.sh     build and test with N jobs (default: every CPU)
set -eu
cd "$(dirname "$0")/.."
export JOBS="${JOBS:-$(nproc)}"
started=$(date +%s)
fuzz_seconds=5
fuzz_targets="fuzz_reader fuzz_match fuzz_coders fuzz_pieces fuzz_unshrink fuzz_explode"

scripts/install-deps.sh g++ cmake ninja-build libgtest-dev 7zip unzip groff python3 python3-pytest pkg-config libarchive-tools
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-test -j "$JOBS"
ctest --test-dir build-test --output-on-failure -j"$JOBS" --timeout 300
tested=$(date +%s)

scripts/asan-check.sh
sanitized=$(date +%s)

scripts/tsan-check.sh --ci
threaded=$(date +%s)

FUZZ_JOBS=3 FUZZ_TARGETS="$fuzz_targets" scripts/fuzz.sh "$fuzz_seconds"
fuzzed=$(date +%s)

# Every step above stops the script when it fails, so reaching here means all passed.
count_tests() { ctest --test-dir "$1" -N | sed -n 's/^Total Tests: *//p'; }
printf 'test.sh: all passed in %d s: %s tests (%d s), the same %s under the sanitizers (%d s), the threaded ones under ThreadSanitizer (%d s), %s fuzzed %d s each (%d s)\n' \
  "$((fuzzed - started))" "$(count_tests build-test)" "$((tested - started))" "$(count_tests build-asan)" \
  "$((sanitized - tested))" "$((threaded - sanitized))" "$(echo $fuzz_targets | sed 's/ /, /g')" "$fuzz_seconds" \
  "$((fuzzed - threaded))"
