#!/bin/sh
# Profiles the hot runs of the benchmark: builds an optimised binary with
# symbols and frame pointers (build-bench-prof) and samples it with perf
# (software clock, so it works without hardware counters), or with
# valgrind's callgrind when perf cannot record here. Reports go to bench/out/.
# Usage: bench/profile.sh   (after bench/run.sh has built the corpus)
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-bench-prof"
corpus="$root/bench/corpus"
out="$root/bench/out"
"$root/scripts/install-deps.sh" linux-perf valgrind
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVA_TESTS=OFF \
  -DCMAKE_CXX_FLAGS="-g -fno-omit-frame-pointer" >/dev/null
cmake --build "$build" --target tolva >/dev/null
python3 "$root/bench/make_corpus.py" "$corpus" >/dev/null
mkdir -p "$out"
tolva="$build/tolva"

use_perf=yes
perf record -q -e cpu-clock -o "$out/probe.data" true >/dev/null 2>&1 || use_perf=no
rm -f "$out/probe.data"

# profile NAME ARGS...: one run of tolva with ARGS in the corpus directory.
profile() {
  name="$1"; shift
  rm -f "$out/PROF.ZIP"
  if [ "$use_perf" = yes ]; then
    (cd "$corpus" && perf record -q -e cpu-clock -F 10000 -g -o "$out/$name.data" -- \
      "$tolva" "$@" >/dev/null 2>&1)
    perf report -i "$out/$name.data" --no-children --stdio --sort dso,sym -g none 2>/dev/null \
      | grep '%' | head -15 > "$out/profile-$name.txt"
    # The hottest source lines of the three hottest functions of tolva itself
    # (percentages are of that function's samples).
    : > "$out/lines-$name.txt"
    perf report -i "$out/$name.data" --no-children --stdio --sort sym -g none --dsos tolva \
      2>/dev/null | grep '%' | head -3 | sed 's/.*\[\.\] //' | while IFS= read -r sym; do
        echo "-- $sym" >> "$out/lines-$name.txt"
        perf annotate -i "$out/$name.data" --stdio -l "$sym" 2>/dev/null \
          | grep -E '^ +[0-9]+\.[0-9]+ +[A-Za-z_]+\.(cpp|h):[0-9]+' | sort -rn | head -6 \
          >> "$out/lines-$name.txt" || true
      done
  else
    (cd "$corpus" && valgrind --tool=callgrind --callgrind-out-file="$out/$name.callgrind" \
      "$tolva" "$@" >/dev/null 2>&1)
    callgrind_annotate "$out/$name.callgrind" 2>/dev/null | head -30 > "$out/profile-$name.txt"
    : > "$out/lines-$name.txt"
  fi
  echo "== $name: tolva $* (top functions; hot source lines in bench/out/lines-$name.txt)"
  cat "$out/profile-$name.txt"
  echo
}

profile implode-text -q -i "$out/PROF.ZIP" text-16m.txt
profile implode-binary -q -i "$out/PROF.ZIP" binary.bin
profile shrink-text -q -s "$out/PROF.ZIP" text-16m.txt
profile shrink-binary -q -s "$out/PROF.ZIP" binary.bin
NOZIP=';' profile stored -q -n "$out/PROF.ZIP" text.txt
profile tree -q -r "$out/PROF.ZIP" tree
profile small -q -r "$out/PROF.ZIP" small
rm -f "$out/PROF.ZIP"
