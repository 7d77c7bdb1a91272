#!/bin/bash
# Fault sweep: fails each operation of the file layer's fault seam at its Nth
# call (N = 1, 2, ... until WINDOW numbers in a row pass without a failure)
# over several kinds of run, at 1 and 8 threads, and checks every run:
#   - a run that fails (status not 0, not 18) leaves the old archive byte for
#     byte as it was (or no archive, when there was none), or the complete
#     new archive under the temporary name its warning gives, or at the
#     archive's name when it failed afterwards (deleting moved files);
#   - a run that passes wrote the same archive as a run without faults;
#   - status 18 (an input not opened) leaves a sound archive;
#   - no temporary or overflow file (_Z, _I, _S, _P) is left anywhere;
#   - every source file is still there, unless a passing -m run moved it;
#   - the error line names a cause: no "No such file or directory" from a
#     clean-up, no "Unexpected end of zip file" or "Internal logic error"
#     from a failed seek.
# Not part of CI (it runs for minutes).
#
#   scripts/fault-sweep.sh [BINARY]      default build/tolva (a test build: the seam is compiled in)
#   JOBS=N     cases run at once (default 4)
#   WINDOW=N   passing numbers in a row that end an operation's sweep (default 40)
#   OPS="..."  operations to sweep (default: all)
set -u
cd "$(dirname "$0")/.."
BIN=$(realpath "${1:-build/tolva}")
JOBS=${JOBS:-4}
WINDOW=${WINDOW:-40}
OPS=${OPS:-"write flush close rename read create open sync stat unlink archive seek temp-stat temp-unlink thread-alloc alloc"}
MODES="replace new grow move delete update comment other"
WORK=$(mktemp -d /tmp/fault-sweep.XXXXXX)
trap 'umount "$WORK/OTHER" 2>/dev/null; rm -rf "$WORK"' EXIT

# The other file system for -b: a tmpfs when root, else a directory of /dev/shm.
mkdir -p "$WORK/OTHER"
if [ "$(id -u)" = 0 ] && mount -t tmpfs -o size=64m tmpfs "$WORK/OTHER" 2>/dev/null; then
    OTHER="$WORK/OTHER"
else
    OTHER=$(mktemp -d /dev/shm/fault-sweep.XXXXXX)
fi
export BIN WINDOW WORK OTHER

# One case: mode, threads, operation. Prints one summary line, and one line
# per finding beginning "FOUND".
sweep_case() {
    local mode=$1 threads=$2 op=$3
    local dir="$WORK/$mode-$threads-$op" other="$OTHER/$mode-$threads-$op"
    mkdir -p "$dir/seed" "$other"
    cd "$dir" || return
    # Sources: small (both coders), imploded, stored noise with overflow
    # files, one larger than a compressing thread takes whole.
    seq 1 60 > seed/A.TXT
    seq 1 5000 > seed/B.TXT
    head -c 70000 /dev/urandom > seed/C.BIN
    echo d > seed/D.TXT
    seq 1 40000 | sed 's/$/ some words to compress/' > seed/E.TXT
    (cd seed && seq 1 30 > A.TXT.old && seq 1 300 > B.TXT.old)
    local old=1 args=()
    case $mode in
    replace) args=(-q X.ZIP A.TXT B.TXT C.BIN D.TXT E.TXT) ;;
    new) old=0; args=(-q X.ZIP A.TXT B.TXT C.BIN D.TXT E.TXT) ;;
    grow) args=(-qg X.ZIP C.BIN D.TXT E.TXT) ;;
    move) args=(-qm X.ZIP A.TXT B.TXT C.BIN D.TXT E.TXT) ;;
    delete) args=(-qd X.ZIP B.TXT) ;;
    update) args=(-qu X.ZIP A.TXT B.TXT C.BIN D.TXT E.TXT) ;;
    comment) args=(-qz X.ZIP D.TXT) ;;
    other) args=(-q -b "$other" X.ZIP A.TXT B.TXT C.BIN D.TXT E.TXT) ;;
    esac
    prepare() {
        find . -maxdepth 1 -type f -delete
        find "$other" -mindepth 1 -delete 2>/dev/null
        if [ $old = 1 ]; then
            cp seed/A.TXT.old A.TXT && cp seed/B.TXT.old B.TXT
            touch -d 2000-01-01 A.TXT B.TXT
            "$BIN" -q X.ZIP A.TXT B.TXT >/dev/null 2>&1
            cp X.ZIP ../"$mode-$threads-$op.old"
        fi
        for f in A.TXT B.TXT C.BIN D.TXT E.TXT; do cp seed/$f $f; done
        touch -d 2010-01-01 A.TXT B.TXT C.BIN D.TXT E.TXT
    }
    leftovers() { find . "$other" -name '_[ZISP]*' 2>/dev/null | sort; }
    run() { printf 'the comment\n' | env TOLVA_THREADS="$threads" "$@" "$BIN" "${args[@]}" >out 2>err; }
    sources_intact() {
        for f in A.TXT B.TXT C.BIN D.TXT E.TXT; do cmp -s $f seed/$f || return 1; done
    }

    prepare
    run
    local clean_status=$?
    if [ $clean_status != 0 ]; then
        echo "FOUND $mode/$threads/$op: the run without faults ended with $clean_status: $(head -c 300 err)"
        return
    fi
    cp X.ZIP ../"$mode-$threads-$op.complete"
    local complete=../"$mode-$threads-$op.complete" oldzip=../"$mode-$threads-$op.old"
    # The allocations of the program's static set-up, before it runs, are
    # beyond any error exit.
    local n=0 last=0 runs=0 failed=0 found=0
    if [ "$op" = alloc ]; then n=2; last=2; fi
    while [ $((n - last)) -lt "$WINDOW" ] && [ $n -lt 5000 ]; do
        n=$((n + 1))
        prepare
        run TOLVA_FAULTS="$op:$n"
        local status=$? where="$mode/$threads/$op:$n"
        runs=$((runs + 1))
        local problem=""
        local left
        left=$(leftovers)
        if [ $status = 0 ]; then
            cmp -s X.ZIP "$complete" || problem="passed with another archive"
            [ -n "$left" ] && problem="$problem; passed leaving $left"
            grep -q "zip error" err && problem="$problem; passed with an error line"
        else
            failed=$((failed + 1))
            last=$n
            if [ $status = 18 ]; then
                unzip -tq X.ZIP >/dev/null 2>&1 || problem="status 18 with an unsound archive"
                [ -n "$left" ] && problem="$problem; leaves $left"
            else
                local kept
                kept=$(sed -n 's/^zip warning: new zip file left as: //p' err)
                if [ -n "$kept" ]; then
                    cmp -s "$kept" "$complete" || problem="the archive left as $kept is not the complete one"
                    left=$(leftovers | grep -v -F "$(basename "$kept")")
                fi
                if cmp -s X.ZIP "$complete"; then
                    # A failure after the new archive took the name (deleting
                    # the moved files): only what the archive holds is gone.
                    :
                elif [ $old = 1 ]; then
                    cmp -s X.ZIP "$oldzip" || problem="$problem; the old archive changed"
                    sources_intact || problem="$problem; a source changed or went"
                elif [ -e X.ZIP ]; then
                    problem="$problem; an archive was left"
                else
                    sources_intact || problem="$problem; a source changed or went"
                fi
                [ -n "$left" ] && problem="$problem; leaves $left"
                grep -q "^zip error: .* (" err || problem="$problem; no error line"
                grep -q "^zip error: No such file or directory" err && problem="$problem; reports ENOENT"
                if [ "$op" = seek ] && grep -q -e "Unexpected end of zip file" -e "Internal logic error" err; then
                    problem="$problem; a failed seek reported as $(grep '^zip error: .* (' err | head -1)"
                fi
            fi
        fi
        if [ -n "$problem" ]; then
            found=$((found + 1))
            echo "FOUND $where status $status: ${problem#; } | $(tr '\n' '|' < err | head -c 300)"
        fi
    done
    echo "case $mode/$threads/$op: $runs runs, $failed failed, $found findings"
}
export -f sweep_case

for mode in $MODES; do
    for threads in 1 8; do
        for op in $OPS; do echo "$mode $threads $op"; done
    done
done | xargs -P "$JOBS" -L 1 bash -c 'sweep_case "$@"' _ > "$WORK/report"
sort "$WORK/report" | grep "^FOUND" || true
awk '/^case/ {runs += $3; failed += $5; found += $7; cases++}
     END {printf "%d cases, %d runs, %d failed runs, %d findings\n", cases, runs, failed, found}' "$WORK/report"
grep -q "^FOUND" "$WORK/report" && exit 1
exit 0
