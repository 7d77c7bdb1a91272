#!/bin/sh
# Kills runs that replace an archive (no -g) with SIGKILL at random moments:
# a plain replace (-r), an update (-u -r) and a move (-m -r) of a tree with
# several files of 8 to 20 MiB, which spill, pack and overflow. After each
# kill, the next run on the archive (one that changes nothing) must find the
# old archive or the complete one, and nothing of the killed run may be left
# beside it: no temporary archive, overflow or packed file, no undo record.
# A move killed after its commit may have deleted some sources: those must
# be in the complete archive; a move that left the old archive deleted none.
#
#   scripts/kill-sweep-replace.sh [BINARY [RUNS]]     default build/tolva, 60 runs
#
# The runs take the modes in turn, and one thread and the default threads in
# turn. Prints one line of figures per mode and ends with status 1 if any
# archive was neither or anything was left. Not part of CI: it takes a few
# minutes.
set -eu
binary=$(realpath "${1:-build/tolva}")
runs=${2:-60}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Four large files (text that implodes well, noise that is stored) and a few
# small ones, dated 2010; the old archive holds the same names dated 2000.
mkdir -p pristine/sub
seq 1 1100000 | sed 's/$/ text line of the first large file/' | head -c $((8 << 20)) > pristine/text8.txt
head -c $((12 << 20)) /dev/urandom > pristine/sub/noise12.bin
seq 1 2200000 | sed 's/^/another line, number /' | head -c $((16 << 20)) > pristine/text16.txt
head -c $((20 << 20)) /dev/urandom > pristine/sub/noise20.bin
i=0
while [ $i -lt 8 ]; do
    seq 1 $((100 + i * 400)) > pristine/sub/small$i.txt
    i=$((i + 1))
done
find pristine -type f -exec touch -d '2000-01-01' {} +
cp -al pristine tree
"$binary" -q -r X.ZIP tree
cp X.ZIP old.zip
rm -rf tree
find pristine -type f -exec touch -d '2010-01-01' {} +

# A fresh tree for each run: hard links, so that -m deletes only links.
fresh_tree() {
    rm -rf tree
    cp -al pristine tree
}

args_of() {
    case $1 in
        replace) echo "-q -r X.ZIP tree" ;;
        update) echo "-q -u -r X.ZIP tree" ;;
        move) echo "-q -m -r X.ZIP tree" ;;
    esac
}

left_files() { ls _Z* _S* _I* _P* _U* tree/_Z* tree/_S* tree/_I* tree/_P* 2>/dev/null | wc -l; }

# The complete archive of each mode, and how long a run takes.
for mode in replace update move; do
    for threads in 1 default; do
        # The longer of two runs: a run killed later than it is rare.
        took=0
        for round in 1 2; do
            cp old.zip X.ZIP
            fresh_tree
            start=$(date +%s%N)
            if [ $threads = 1 ]; then
                TOLVA_THREADS=1 "$binary" $(args_of $mode)
            else
                "$binary" $(args_of $mode)
            fi
            this=$(( ($(date +%s%N) - start) / 1000 ))
            [ $this -gt $took ] && took=$this
        done
        eval "took_${mode}_$threads=$took"
        cp X.ZIP complete-$mode-$threads.zip
        cmp -s complete-$mode-$threads.zip complete-$mode-1.zip
    done
    unzip -tq complete-$mode-1.zip > /dev/null
    7zz t complete-$mode-1.zip > /dev/null
done

failed=0
for mode in replace update move; do
    eval "old_$mode=0 complete_$mode=0 neither_$mode=0 left_after_kill_$mode=0 left_$mode=0 kept_$mode=0 done_$mode=0"
done
n=0
while [ $n -lt "$runs" ]; do
    case $((n % 3)) in 0) mode=replace ;; 1) mode=update ;; 2) mode=move ;; esac
    threads=1
    [ $((n / 3 % 2)) -eq 1 ] && threads=default
    eval "took=\$took_${mode}_$threads"
    cp old.zip X.ZIP
    fresh_tree
    # Up to 1.6 times as long as a run took: runs are slower while others
    # start and end, and the commit and the deletions come last.
    delay_us=$(( $(od -An -N4 -tu4 /dev/urandom) % (took * 16 / 10 + 1) ))
    if [ $threads = 1 ]; then
        TOLVA_THREADS=1 "$binary" $(args_of $mode) > /dev/null 2>&1 &
    else
        "$binary" $(args_of $mode) > /dev/null 2>&1 &
    fi
    pid=$!
    sleep "$(printf '%d.%06d' $((delay_us / 1000000)) $((delay_us % 1000000)))"
    kill -9 $pid 2>/dev/null || true
    status=0
    wait $pid 2>/dev/null || status=$?
    [ $status -eq 0 ] && eval "done_$mode=\$((done_$mode + 1))"
    at_kill=$(left_files)
    [ "$at_kill" -ne 0 ] && eval "left_after_kill_$mode=\$((left_after_kill_$mode + 1))"
    # The next run reads the archive and changes nothing (status 12).
    "$binary" -d X.ZIP NO.SUCH > /dev/null 2> next.err || true
    where="run $n ($mode, $threads threads, killed after $delay_us us)"
    if cmp -s X.ZIP old.zip; then
        eval "old_$mode=\$((old_$mode + 1))"
        # Nothing was moved: every source is still there.
        if [ $mode = move ] && [ "$(find tree -type f | wc -l)" -ne "$(find pristine -type f | wc -l)" ]; then
            echo "$where: the old archive, but sources were deleted" >&2
            failed=1
        fi
    elif cmp -s X.ZIP complete-$mode-1.zip; then
        eval "complete_$mode=\$((complete_$mode + 1))"
        [ $mode = move ] && [ -d tree ] && [ "$(find tree -type f | wc -l)" -ne 0 ] && eval "kept_$mode=\$((kept_$mode + 1))"
    else
        eval "neither_$mode=\$((neither_$mode + 1))"
        echo "$where: neither the old nor the complete archive" >&2
        cat next.err >&2
        failed=1
    fi
    left=$(left_files)
    if [ "$left" -ne 0 ]; then
        eval "left_$mode=\$((left_$mode + 1))"
        echo "$where: left after the next run: $(ls _Z* _S* _I* _P* _U* tree/_* 2>/dev/null | tr '\n' ' ')" >&2
        failed=1
    fi
    rm -f _Z* _S* _I* _P* _U*
    n=$((n + 1))
done
for mode in replace update move; do
    eval "echo \"kill sweep, $mode: runs taking \${took_${mode}_1} us (1 thread) and \${took_${mode}_default} us (default threads), killed at random: \$old_$mode old archive, \$complete_$mode complete (\$done_$mode finished before the kill), \$neither_$mode neither; temporary files right after the kill in \$left_after_kill_$mode runs, after the next run in \$left_$mode\""
    [ $mode = move ] && echo "kill sweep, move: complete archives with some sources not yet deleted: $kept_move"
done
exit $failed
