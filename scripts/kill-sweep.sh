#!/bin/sh
# Kills runs that grow an archive in place (-g) with SIGKILL at random
# moments, and checks that every archive is either as it was or complete once
# the next run on it (an update with nothing to do) has been: that run must
# put back, from the undo record, what a killed run left half written, and
# that nothing else of the killed run is left (no overflow or packed file).
#
#   scripts/kill-sweep.sh [BINARY [RUNS]]     default build/tolva, 200 runs
#
# Half the runs use one thread, half eight. Prints one line of figures and
# ends with status 1 if any archive was neither. Not part of CI: it takes a
# minute or two.
set -eu
binary=$(realpath "${1:-build/tolva}")
runs=${2:-200}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# A tree of a few MiB: text, noise, small files; and the archive it grows.
mkdir -p tree/sub
i=0
while [ $i -lt 12 ]; do
    seq 1 $((20000 + i * 3000)) | sed "s/^/line $i /" > tree/text$i.txt
    head -c $((50000 + i * 20000)) /dev/urandom > tree/sub/noise$i.bin
    echo "small $i" > tree/sub/small$i.c
    i=$((i + 1))
done
seq 1 5000 > old.txt
"$binary" -q X.ZIP old.txt
cp X.ZIP old.zip
touch -d '2000-01-01' old.txt

# The complete archive, and how long a run takes.
start=$(date +%s%N)
TOLVA_THREADS=1 "$binary" -qg -r X.ZIP tree
took_us=$(( ($(date +%s%N) - start) / 1000 ))
cp X.ZIP complete.zip
unzip -tq complete.zip > /dev/null
7zz t complete.zip > /dev/null

old=0 complete=0 restored=0 neither=0 records_left=0 temp_left=0
n=0
while [ $n -lt "$runs" ]; do
    cp old.zip X.ZIP
    threads=1
    [ $((n % 2)) -eq 1 ] && threads=8
    delay_us=$(( $(od -An -N4 -tu4 /dev/urandom) % (took_us * 11 / 10 + 1) ))
    TOLVA_THREADS=$threads "$binary" -qg -r X.ZIP tree &
    pid=$!
    sleep "$(printf '%d.%06d' $((delay_us / 1000000)) $((delay_us % 1000000)))"
    kill -9 $pid 2>/dev/null || true
    wait $pid 2>/dev/null || true
    had_record=no
    ls _U* > /dev/null 2>&1 && had_record=yes
    "$binary" -u X.ZIP > /dev/null 2> next.err || true
    if cmp -s X.ZIP old.zip; then
        if [ $had_record = yes ]; then restored=$((restored + 1)); else old=$((old + 1)); fi
    elif cmp -s X.ZIP complete.zip; then
        complete=$((complete + 1))
    else
        neither=$((neither + 1))
        echo "run $n ($threads threads, killed after $delay_us us): neither the old nor the complete archive" >&2
        cat next.err >&2
    fi
    ls _U* > /dev/null 2>&1 && records_left=$((records_left + 1))
    # Overflow and packed files have no names where the file system allows.
    ls _Z* _S* _I* _P* > /dev/null 2>&1 && temp_left=$((temp_left + 1))
    rm -f _Z* _S* _I* _P* _U*
    n=$((n + 1))
done
unzip -tq X.ZIP > /dev/null
7zz t X.ZIP > /dev/null
echo "kill sweep: $runs runs of -g killed at random (a run takes ${took_us} us): $old untouched, $restored restored by the next run, $complete complete, $neither neither; undo records left after the next run: $records_left; runs that left temporary files: $temp_left"
[ $neither -eq 0 ] && [ $records_left -eq 0 ] && [ $temp_left -eq 0 ]
