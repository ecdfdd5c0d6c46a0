#!/usr/bin/env bash
# Kills a running lab with SIGKILL, as ctest's timeout or the OOM killer
# would, and checks that nothing of it is left: no process, no network
# namespace in /run/netns, no X lock or socket in /tmp. Twice: once the
# lab's first process alone is killed, once its whole process group.
#
#   tests/kill-check.sh OUTDIR LAB_COMMAND...
#
# The lab command (tests/lab.sh and its arguments) is run through
# tests/netns-run.sh, as ctest runs it; it is killed as soon as kestrix, the
# simulated device and Xvfb are running. Its output goes to OUTDIR.
# Exit codes: 0 nothing was left, 1 something was (and is then removed),
# 2 usage error, 77 skipped (the lab skips here).
set -euo pipefail

if [[ $# -lt 2 ]]; then
    echo "usage: $0 OUTDIR LAB_COMMAND..." >&2
    exit 2
fi
mkdir -p -- "$1"
OUT=$(readlink -f -- "$1")
shift
here=$(dirname -- "$(readlink -f -- "${BASH_SOURCE[0]}")")

# shellcheck source=tests/xvfb.sh
. "$here/xvfb.sh"

now_ms() { date +%s%3N; }

# Pids of the live processes whose environment holds the marker.
marked() {
    local f pid
    while IFS= read -r f; do
        pid=${f#/proc/}
        pid=${pid%/environ}
        if alive "$pid"; then
            echo "$pid"
        fi
    done < <(grep -lsxzF -- "KESTRIX_KILL_CHECK=$1" /proc/[0-9]*/environ || true)
}

# What a lab leaves in the files of the one who started it.
traces() {
    local f
    for f in /run/netns/kestrix-* /tmp/.X*-lock /tmp/.X11-unix/X*; do
        [[ -e $f ]] && echo "$f"
    done
    return 0
}

# added OLD NEW: the lines of NEW that are not in OLD.
added() { comm -13 <(sort <<<"$1") <(sort <<<"$2"); }

leftover_pids=()
leftover_files=()

# Removes what a failed run left behind.
# shellcheck disable=SC2317 # run from the EXIT trap
cleanup() {
    local pid f
    for pid in "${leftover_pids[@]}"; do
        kill -KILL "$pid" 2>/dev/null || true
    done
    for f in "${leftover_files[@]}"; do
        case $f in
            /run/netns/*) ip netns del "${f#/run/netns/}" 2>/dev/null || true ;;
            *) rm -f -- "$f" ;;
        esac
    done
}
trap cleanup EXIT

failures=0

# run_and_kill top|group LAB_COMMAND...
run_and_kill() {
    local how=$1 mark pid rc deadline names p name new=() left=() before
    shift
    mark=$how-$$-$RANDOM
    before=$(traces)

    KESTRIX_KILL_CHECK=$mark setsid "$here/netns-run.sh" \
        env -u KESTRIX_LAB_WRAPPER "$@" >"$OUT/$how.log" 2>&1 &
    pid=$!

    # Up when the program, the device and the X server run.
    deadline=$(($(now_ms) + 30000))
    while :; do
        names=$(for p in $(marked "$mark"); do cat "/proc/$p/comm" 2>/dev/null || true; done | sort -u)
        if grep -qx kestrix <<<"$names" && grep -qx vandix_sim <<<"$names" \
            && grep -qx Xvfb <<<"$names"; then
            break
        fi
        if ! alive "$pid"; then
            rc=0
            wait "$pid" || rc=$?
            cat "$OUT/$how.log"
            # Skipped: only if nothing failed yet (what the first run left
            # may be why).
            if ((rc == 77 && failures == 0)); then
                exit 77
            fi
            echo "FAIL: $how: the lab ended (exit code $rc) before it was up"
            failures=$((failures + 1))
            return
        fi
        if (($(now_ms) > deadline)); then
            kill -KILL -- "-$pid" 2>/dev/null || true
            cat "$OUT/$how.log"
            echo "FAIL: $how: the lab was not up within 30 s"
            failures=$((failures + 1))
            mapfile -t -O "${#leftover_pids[@]}" leftover_pids < <(marked "$mark")
            mapfile -t -O "${#leftover_files[@]}" leftover_files < <(added "$before" "$(traces)")
            return
        fi
        sleep 0.1
    done
    echo "$how: lab up, $(marked "$mark" | wc -l) processes (${names//$'\n'/, }); SIGKILL"

    rc=0
    if [[ $how == top ]]; then
        kill -KILL "$pid" 2>/dev/null || rc=$?
    else
        kill -KILL -- "-$pid" 2>/dev/null || rc=$?
    fi
    wait "$pid" 2>/dev/null || true
    if ((rc != 0)); then
        echo "$how: harness late: the lab ended before it was killed"
        return 2
    fi

    # The kernel takes a moment to end a namespace's processes.
    deadline=$(($(now_ms) + 5000))
    while :; do
        mapfile -t left < <(marked "$mark")
        mapfile -t new < <(added "$before" "$(traces)")
        ((${#left[@]} + ${#new[@]} == 0)) && break
        (($(now_ms) > deadline)) && break
        sleep 0.1
    done
    for p in "${left[@]}"; do
        name=$(cat "/proc/$p/comm" 2>/dev/null || true)
        echo "FAIL: $how: process $p ($name) still running"
    done
    for f in "${new[@]}"; do
        echo "FAIL: $how: $f left behind"
    done
    if ((${#left[@]} + ${#new[@]} > 0)); then
        failures=$((failures + 1))
        leftover_pids+=("${left[@]}")
        leftover_files+=("${new[@]}")
    else
        echo "$how: nothing left"
    fi
}

# A lab that ends before it is killed (this script was slow on a busy
# machine) is run again.
for how in top group; do
    for try in 1 2 3; do
        rc=0
        run_and_kill "$how" "$@" || rc=$?
        ((rc == 2)) || break
    done
    if ((rc == 2)); then
        echo "FAIL: $how: harness late: the lab ended before it was killed, $try times"
        failures=$((failures + 1))
    fi
done

if ((failures > 0)); then
    echo "kill-check: $failures of 2 runs failed"
    exit 1
fi
echo "kill-check: nothing left behind"
