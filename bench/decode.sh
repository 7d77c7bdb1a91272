#!/bin/sh
# The decoders against the extractors on archives of the benchmark corpus:
# first agreement (every entry byte for byte with `unzip -p` and `7zz x`),
# then speed (decoding every entry, CRC-32 checked, output discarded, against
# `unzip -p ARCHIVE > /dev/null`), pinned to one CPU, medians of REPS rounds;
# last what --test adds to archiving tree/ with one thread and with the
# default threads (not pinned).
#
#   bench/decode.sh [CORPUS [REPS]]      CORPUS defaults to bench/corpus
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
corpus="$(cd "${1:-$root/bench/corpus}" && pwd)"
reps="${2:-5}"
build="$root/build-bench-decode"
out="$root/bench/out/decode"
"$root/scripts/install-deps.sh" cmake ninja-build g++ 7zip unzip
# The program as released (no fault seam), the helper from a build with the tests.
cmake -S "$root" -B "$root/build-bench-rel" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVA_TESTS=OFF >/dev/null
cmake --build "$root/build-bench-rel" --target tolva >/dev/null
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target decode_archive >/dev/null
tolva="$root/build-bench-rel/tolva"
decode="$build/bench/decode_archive"
rm -rf "$out" && mkdir -p "$out"
cpu="$(nproc --all)"; cpu=$((cpu - 1))

cd "$corpus"
"$tolva" -q -i "$out/I.ZIP" text.txt binary.bin
"$tolva" -q -s "$out/S.ZIP" text.txt binary.bin
"$tolva" -q -r "$out/T.ZIP" tree small

status=0
for a in I S T; do
  zip="$out/$a.ZIP"
  unzip -p "$zip" > "$out/$a.unzip"
  "$decode" -p "$zip" > "$out/$a.ours" || status=1
  if cmp -s "$out/$a.ours" "$out/$a.unzip"; then
    echo "agree: $a.ZIP with unzip -p"
  else
    echo "DIFFER: $a.ZIP from unzip -p"; status=1
  fi
  rm -f "$out/$a.unzip" "$out/$a.ours"
  "$decode" -x "$zip" "$out/$a.ours" || status=1
  7zz x -y -o"$out/$a.7zz" "$zip" >/dev/null
  if diff -r "$out/$a.ours" "$out/$a.7zz" >/dev/null; then
    echo "agree: $a.ZIP with 7zz x"
  else
    echo "DIFFER: $a.ZIP from 7zz x"; status=1
  fi
  rm -rf "$out/$a.ours" "$out/$a.7zz"
done

# Median wall-clock seconds of a command over REPS rounds (after one warm-up).
median() {
  i=0
  "$@" >/dev/null 2>&1 || true
  while [ "$i" -lt "$reps" ]; do
    s=$(date +%s.%N); "$@" >/dev/null 2>&1 || true; e=$(date +%s.%N)
    echo "$e - $s" | bc
    i=$((i + 1))
  done | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
for a in I S; do
  zip="$out/$a.ZIP"
  bytes=$(unzip -l "$zip" | tail -n 1 | awk '{ print $1 }')
  ours=$(median taskset -c "$cpu" "$decode" -t "$zip")
  theirs=$(median taskset -c "$cpu" sh -c "unzip -p '$zip' > /dev/null")
  printf '%s.ZIP (%s bytes): decode_archive -t %.3f s (%.0f MB/s), unzip -p %.3f s (%.0f MB/s), ratio %.2f\n' \
    "$a" "$bytes" "$ours" "$(echo "$bytes / $ours / 1000000" | bc -l)" "$theirs" \
    "$(echo "$bytes / $theirs / 1000000" | bc -l)" "$(echo "$theirs / $ours" | bc -l)"
done
for threads in 1 default; do
  if [ "$threads" = 1 ]; then set -- env TOLVA_THREADS=1; else set -- env -u TOLVA_THREADS; fi
  plain=$(median "$@" sh -c "rm -f '$out/C.ZIP'; '$tolva' -q -r '$out/C.ZIP' tree")
  tested=$(median "$@" sh -c "rm -f '$out/C.ZIP'; '$tolva' -q -r --test '$out/C.ZIP' tree")
  printf 'tree/ with %s thread(s): %.3f s, with --test %.3f s (+%.0f%%)\n' "$threads" "$plain" "$tested" \
    "$(echo "($tested / $plain - 1) * 100" | bc -l)"
done
exit "$status"
