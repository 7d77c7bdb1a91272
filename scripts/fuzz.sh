#!/bin/sh
# Builds the libFuzzer harnesses with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on the whole tree) and runs each one for SECONDS
# (default 5) on a copy of its seed corpus in fuzz/corpus/<target>/.
#
#   scripts/fuzz.sh [SECONDS]            every target: fuzz_reader, fuzz_match, fuzz_coders, fuzz_pieces, fuzz_unshrink, fuzz_explode
#   FUZZ_TARGETS=fuzz_reader scripts/fuzz.sh 600    one target for ten minutes
#   FUZZ_JOBS=N                          runs N targets at the same time (default 1)
#   JOBS=N                               builds with N jobs (default: every CPU)
#
# New inputs found during a run go to build-fuzz/corpus/<target>/, not to the
# committed seeds; a crash leaves its input as build-fuzz/crash-* and fails the script.
set -eu
cd "$(dirname "$0")/.."
seconds="${1:-5}"
targets="${FUZZ_TARGETS:-fuzz_reader fuzz_match fuzz_coders fuzz_pieces fuzz_unshrink fuzz_explode}"
jobs="${FUZZ_JOBS:-1}"
build=build-fuzz

scripts/install-deps.sh cmake ninja-build
# Whatever clang is installed: clang++, else the newest clang++-N, else Debian's.
cxx="$(command -v clang++ || ls /usr/bin/clang++-[0-9]* 2>/dev/null | sort -V | tail -n 1 || true)"
if [ -z "$cxx" ]; then
  scripts/install-deps.sh clang
  cxx=clang++
fi
# libFuzzer comes with the compiler's run-time package, of the same major version.
probe_fuzzer() {
  printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' |
    "$cxx" -x c++ -fsanitize=fuzzer,address - -o "$build/probe" >/dev/null 2>&1
}
mkdir -p "$build"
if ! probe_fuzzer; then
  scripts/install-deps.sh "libclang-rt-$("$cxx" -dumpversion | cut -d. -f1)-dev"
  probe_fuzzer || { echo "fuzz.sh: $cxx cannot link libFuzzer" >&2; exit 1; }
fi
rm -f "$build/probe"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link \
  -DTOLVA_FUZZ=ON -DTOLVA_SANITIZE=ON -DTOLVA_TESTS=OFF -DTOLVA_WERROR=OFF >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target $targets

# Longest input per target, and how the fuzzer grows its inputs: the coders
# need long files from the start to reach the overflow file.
max_len() {
  case "$1" in
    fuzz_coders) echo "-max_len=70000 -len_control=0" ;;
    fuzz_unshrink|fuzz_explode) echo "-max_len=20000" ;;
    fuzz_match) echo "-max_len=512" ;;
    *) echo "-max_len=8192" ;;
  esac
}

run_one() {
  t="$1"
  seeds="fuzz/corpus/${t#fuzz_}"
  work="$build/corpus/$t"
  mkdir -p "$work"
  echo "== $t: $seconds s"
  status=0
  (cd "$build" && ASAN_OPTIONS=detect_leaks=1 "./fuzz/$t" -max_total_time="$seconds" $(max_len "$t") \
      -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 "corpus/$t" "../$seeds") >"$build/$t.log" 2>&1 || status=$?
  grep -E '^stat::number_of_executed_units|^stat::new_units_added|^#[0-9]+ +DONE' "$build/$t.log" || true
  if [ "$status" -ne 0 ]; then
    echo "$t FAILED (status $status), see $build/$t.log"
    tail -40 "$build/$t.log"
    return 1
  fi
}

failed=0
if [ "$jobs" -le 1 ]; then
  for t in $targets; do run_one "$t" || failed=1; done
else
  pids=""
  for t in $targets; do run_one "$t" & pids="$pids $!"; done
  for p in $pids; do wait "$p" || failed=1; done
fi
exit "$failed"
