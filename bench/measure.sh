#!/usr/bin/env bash
# One measurement of bench/run.sh, run inside a network namespace of
# tests/netns-run.sh:
#
#   tests/netns-run.sh [--lan] bench/measure.sh memory|startup|cpu|answer|flood BUILD LOGDIR
#
# Prints one line "sample <figure> <what> <value>" per run; run.sh takes the
# medians. Programs' own output goes to LOGDIR. Xvfb, where needed, runs in
# this namespace (X's abstract socket is per namespace) on a free display,
# and goes with everything else started here when the script ends.
set -euo pipefail

if [[ $# -ne 3 ]]; then
    echo "usage: $0 memory|startup|cpu|answer|flood BUILD LOGDIR" >&2
    exit 2
fi
what=$1
build=$(readlink -f -- "$2")
logs=$(readlink -f -- "$3")

# kestrix broadcasts to 192.168.178.255: only in a namespace of our own.
self=$(readlink /proc/self/ns/net)
if [[ -z ${KESTRIX_NETNS-} || $self != "$KESTRIX_NETNS" || $self == "${KESTRIX_OUTER_NETNS-}" ]]; then
    echo "refusing to run: not in a network namespace of tests/netns-run.sh" >&2
    exit 1
fi

kestrix=$build/kestrix
bare=$build/bench/bare_window
probe=$build/bench/startup_probe

pids=()
runtime=$(mktemp -d /tmp/kestrix-bench.XXXXXX)
export XDG_RUNTIME_DIR=$runtime

# shellcheck source=tests/xvfb.sh
. "$(dirname -- "${BASH_SOURCE[0]}")/../tests/xvfb.sh"

# Sleeps in the background, so that a signal is acted on at once.
sleeper=
pause() {
    sleep "$1" &
    sleeper=$!
    wait "$sleeper"
    sleeper=
}

# shellcheck disable=SC2317 # run from the EXIT trap
cleanup() {
    local i
    [[ -z $sleeper ]] || kill -TERM "$sleeper" 2>/dev/null || true
    # The last started first, so the X server goes after its clients.
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        stop_process "${pids[i]}"
    done
    rm -rf -- "$runtime"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
trap 'exit 129' HUP

# Starts Xvfb on a free display and exports DISPLAY.
start_display() {
    if ! start_xvfb "$logs/xvfb.log"; then
        echo "could not start Xvfb, see $logs/xvfb.log" >&2
        exit 1
    fi
    pids+=("$XVFB_PID")
    export DISPLAY=$XVFB_DISPLAY QT_QPA_PLATFORM=xcb
}

# Starts a program in the background, its output to LOGDIR; sets $started.
start() {
    local name=$1
    shift
    "$@" >>"$logs/$name.out" 2>>"$logs/$name.err" &
    started=$!
    pids+=("$started")
}

finish() {
    local keep=() p
    stop_process "$1"
    for p in "${pids[@]}"; do
        [[ $p == "$1" ]] || keep+=("$p")
    done
    pids=("${keep[@]}")
}

vmhwm_kb() { awk '$1 == "VmHWM:" { print $2 }' "/proc/$1/status"; }

# Share of one core that the process has used since it started, in %.
cpu_percent() {
    local tck
    tck=$(getconf CLK_TCK)
    awk -v tck="$tck" -v up="$(cut -d' ' -f1 /proc/uptime)" '
        { sub(/.*\) /, ""); cpu = ($12 + $13) / tck; age = up - $20 / tck
          printf "%.3f %.2f\n", 100 * cpu / age, age }' "/proc/$1/stat"
}

udp_counter() {
    awk -v name="$1" '$1 == "Udp:" { if (!n++) { for (i = 2; i <= NF; i++) if ($i == name) f = i }
                                     else print $f }' /proc/net/snmp
}

need_running() {
    if ! alive "$1"; then
        echo "$2 ended early, see $logs" >&2
        exit 1
    fi
}

case $what in
memory)
    # Both side by side under one display; each has its own peak.
    start_display
    for _ in 1 2 3 4 5; do
        start kestrix "$kestrix"
        k=$started
        start bare_window "$bare"
        b=$started
        pause 5
        need_running "$k" kestrix
        need_running "$b" bare_window
        echo "sample memory program $(vmhwm_kb "$k")"
        echo "sample memory baseline $(vmhwm_kb "$b")"
        finish "$k"
        finish "$b"
    done
    ;;
startup)
    # One each first, uncounted, so that all counted runs find the files
    # in the page cache.
    start_display
    for run in $(seq 0 21); do
        for mode in program baseline; do
            arg=()
            [[ $mode == baseline ]] && arg=(bare)
            line=$(timeout 30 "$probe" --launch "${arg[@]}" 2>>"$logs/startup_probe.err" \
                | tee -a "$logs/startup_probe.out" | grep '^first_paint_ms ') || {
                echo "startup_probe ($mode) failed, see $logs" >&2
                exit 1
            }
            ((run == 0)) || echo "sample startup $mode $(echo "$line" | cut -d' ' -f2)"
            sleep 0.2
        done
    done
    ;;
cpu)
    # Needs the private link (netns-run.sh --lan), so the probes go out.
    ip -4 addr show | grep -q 192.168.178.10/ || {
        echo "cpu: run with netns-run.sh --lan" >&2
        exit 1
    }
    start_display
    for _ in 1 2 3; do
        out0=$(udp_counter OutDatagrams)
        start kestrix "$kestrix"
        k=$started
        start bare_window "$bare"
        b=$started
        pause 30
        need_running "$k" kestrix
        need_running "$b" bare_window
        read -r kp kage < <(cpu_percent "$k")
        read -r bp _ < <(cpu_percent "$b")
        probes=$(($(udp_counter OutDatagrams) - out0))
        echo "sample cpu program $kp"
        echo "sample cpu baseline $bp"
        echo "sample cpu seconds $kage"
        echo "sample cpu probes $probes"
        finish "$k"
        finish "$b"
    done
    ;;
answer)
    export QT_QPA_PLATFORM=offscreen
    "$build/bench/bench_answer" >"$logs/bench_answer.out" 2>&1 || {
        echo "bench_answer failed, see $logs/bench_answer.out" >&2
        exit 1
    }
    awk '$1 == "answer_to_handler_ms" { print "sample answer median", $2
                                        print "sample answer max", $3
                                        print "sample answer samples", $4 }' \
        "$logs/bench_answer.out"
    ;;
flood)
    export QT_QPA_PLATFORM=offscreen
    for _ in 1 2 3 4 5; do
        "$build/bench/bench_flood" snmpCountsReads noise answers >>"$logs/bench_flood.out" 2>&1 || {
            echo "bench_flood failed, see $logs/bench_flood.out" >&2
            exit 1
        }
    done
    awk '$1 == "flood" { print "sample flood " $2 "_read_per_s", $4
                         print "sample flood " $2 "_sent_per_s", $6
                         if ($2 == "noise") print "sample flood largest_delay_ms", $8 }' \
        "$logs/bench_flood.out"
    ;;
*)
    echo "unknown measurement: $what" >&2
    exit 2
    ;;
esac
