#!/bin/sh
# The benchmark command: installs the baseline tools, builds the release binary
# and the corpus, then runs the alternating comparisons (bench/bench.py).
# Usage: bench/run.sh [--reps N] [--cpu N | --no-pin] [--only GROUP,...]
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-bench-rel"
"$root/scripts/install-deps.sh" cmake ninja-build g++ python3 gzip ncompress coreutils \
  libarchive-tools 7zip unzip time pigz
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVA_TESTS=OFF >/dev/null
cmake --build "$build" --target tolva >/dev/null
python3 "$root/bench/make_corpus.py" "$root/bench/corpus"
exec python3 "$root/bench/bench.py" --tolva "$build/tolva" --corpus "$root/bench/corpus" \
  --out "$root/bench/out" "$@"
