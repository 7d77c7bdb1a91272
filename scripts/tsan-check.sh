#!/bin/sh
# Thread check: builds the binary and the tests with ThreadSanitizer in
# build-tsan and runs the tests that start threads there. The end-to-end and
# robustness tests run the sanitized binary with several threads; a data race
# makes it (or a test program) exit with status 66, which fails the test.
#
#   scripts/tsan-check.sh --ci                     the set CI runs (scripts/test.sh): the programs
#                                                  with threads alone, and of each kind of run a few
#   scripts/tsan-check.sh [ctest arguments...]     every test that runs threads, e.g. -R Threads
#   JOBS=N                                         build and test with N jobs (default: every CPU)
#
# The CI set: every file set of the threads test (each run with 1, 2 and 8
# threads), the pool's limits (few descriptors, many packed files ahead), the
# failures of inputs, reads and temporary files met by workers of an update,
# helper threads that cannot start,
# an interrupt that meets four threads, and the unit tests that start threads
# themselves (files imploded in pieces among them). The sweeps that fail every
# write in turn, the random trees and the other interrupt scenarios repeat
# those paths many times over and take tens of minutes under the sanitizer; they run without --ci.
set -eu
cd "$(dirname "$0")/.."
jobs="${JOBS:-$(nproc)}"
scripts/install-deps.sh g++ cmake ninja-build libgtest-dev 7zip unzip
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVA_TESTS=ON -DTOLVA_FUZZ=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
# An interrupt ends the process with _exit wherever its threads are, so a
# helper that has just finished its share and is not joined yet is no fault;
# a std::thread left unjoined anywhere else ends the program on its own.
export TSAN_OPTIONS="halt_on_error=1:exitcode=66:report_thread_leaks=0"
if [ "${1:-}" = "--ci" ]; then
  shift
  cmake --build build-tsan -j "$jobs" --target tolva e2e_threads_test robust_faults_test robust_interrupt_test \
    lib_tests dos_test implode_tests
  ctest --test-dir build-tsan --output-on-failure -j"$jobs" --timeout 600 -R \
    '^(FileSets/Threads\.|E2eTest\.(AnUnreadableFile|FewOpenFiles|ManyPackedFiles|ThreadCounts|ThreadsThatCannotStart)|Ops/Faults\.EveryReachableCallFailsCleanly/update_(open|read|create)_4_threads( |$)|Scenarios/RandomInterrupts\.NeverLoseAnArchive/4( |$)|LibraryTest\.ContextsOnSeveralThreads|Cleanup\.InterruptWhileAnotherThread|ImplodeParallel\.(SplitPoints|PiecesChosenBySize|TheRingOf))' \
    "$@"
  exit
fi
cmake --build build-tsan -j "$jobs"
ctest --test-dir build-tsan --output-on-failure -j"$jobs" --timeout 900 \
  -R "e2e|E2e|Threads|Faults|Interrupts|UpdateRun|LibraryTest\.ContextsOnSeveralThreads|Cleanup\.InterruptWhileAnotherThread|ImplodeParallel" "$@"
