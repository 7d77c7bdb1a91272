#!/bin/bash
# Byte-identity check between two builds: runs the same commands (trees at every
# level and method option, a mixed order, big files, -u, -f, -d, -g, -m, a
# missing file, nothing to do) with both binaries at TOLVA_THREADS=1, 8 and the
# default, and compares archives, standard output, standard error, exit status
# and the files left behind. Every change that must keep the output as it is
# is checked with it against a build of main from before the change.
#   scripts/compare-binaries.sh BASELINE CANDIDATE [CORPUS]
# CORPUS is the benchmark corpus (default bench/corpus, made by
# bench/make_corpus.py). Prints one line per difference, then "ALL SAME".
set -u
[ $# -ge 2 ] || { echo "usage: $0 BASELINE CANDIDATE [CORPUS]" >&2; exit 2; }
base=$(readlink -f "$1"); cand=$(readlink -f "$2")
corpus=$(readlink -f "${3:-$(dirname "$0")/../bench/corpus}")
[ -d "$corpus/tree" ] || { echo "no corpus at $corpus: run bench/make_corpus.py" >&2; exit 2; }
work=$(mktemp -d /tmp/cmp.XXXXXX)
trap 'rm -rf "$work"' EXIT
diffs=0
# scratch tree: a copy of part of the corpus that update runs may change
mk_scratch() {
  rm -rf "$work/s"; mkdir -p "$work/s"
  cp -a "$corpus/tree" "$work/s/tree"; cp -a "$corpus/small/D0"[0-4] "$work/s/" 2>/dev/null
  cp -a "$corpus/text-1m.txt" "$work/s/"
}
# run LABEL THREADS PREP CMD... ; PREP is a shell snippet run in the scratch dir
run_one() {
  local bin=$1 out=$2 threads=$3 prep=$4; shift 4
  mk_scratch
  ( cd "$work/s" && eval "$prep" ) >/dev/null 2>&1
  ( cd "$work/s"
    if [ "$threads" = def ]; then unset TOLVA_THREADS; else export TOLVA_THREADS=$threads; fi
    "$bin" "$@" >"$out.stdout" 2>"$out.stderr" </dev/null; echo $? >"$out.status" )
  (cd "$work/s" && find . -maxdepth 1 -type f \( -name '*.ZIP' -o -name '_*' \) -print0 | sort -z | xargs -0 -r md5sum) >"$out.files"
  ( cd "$work/s" && find . | sort ) > "$out.tree"
}
check() {
  local label=$1 threads=$2 prep=$3; shift 3
  run_one "$base" "$work/b" "$threads" "$prep" "$@"
  run_one "$cand" "$work/c" "$threads" "$prep" "$@"
  local what
  for what in stdout stderr status files tree; do
    if ! cmp -s "$work/b.$what" "$work/c.$what"; then
      echo "DIFF [$label threads=$threads] $what"; diff "$work/b.$what" "$work/c.$what" | head -5; diffs=$((diffs+1))
    fi
  done
}
mkarc="\"$base\" -q -r OLD tree D00 D01 text-1m.txt; touch -d '2030-01-01' tree/\$(ls tree | head -1) D00/\$(ls D00 | head -1)"
for t in 1 8 def; do
  check tree-default $t "" -r A tree
  check tree-i $t "" -i -r A tree
  check tree-s $t "" -s -r A tree
  check tree-0 $t "" -0 -r A tree
  check tree-9 $t "" -9 -r A tree
  check small-v $t "" -v -r A D00 D01 D02 D03 D04
  check mixed $t "" -r A D03 text-1m.txt tree D01
  check big $t "cp -p $corpus/text-4m.txt $corpus/binary.bin ." A text-4m.txt binary.bin
  check update $t "$mkarc" -u -r OLD tree D00 D01 text-1m.txt
  check freshen $t "$mkarc" -f -r OLD
  check delete $t "$mkarc" -d OLD 'TREE/*' 
  check grow $t "$mkarc" -g OLD D02 D03
  check move $t "$mkarc" -m -r OLD D04
  check missing $t "" A text-1m.txt nosuchfile
  check nothing $t "$mkarc" -d OLD nosuch
done
check systree def "" -q -r "$corpus/systree"
if [ $diffs = 0 ]; then echo "ALL SAME"; else echo "$diffs DIFFERENCES"; exit 1; fi
