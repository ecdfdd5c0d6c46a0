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

# CPU time the process has used so far, in ns: the sum of its threads'
# run times from schedstat, or utime + stime (in clock ticks) without it.
cpu_ns() {
    if [[ -r /proc/$1/schedstat ]]; then
        cat "/proc/$1"/task/*/schedstat | awk '{ ns += $1 } END { printf "%.0f\n", ns }'
    else
        awk -v tck="$(getconf CLK_TCK)" '{ sub(/.*\) /, ""); printf "%.0f\n", ($12 + $13) * 1e9 / tck }' \
            "/proc/$1/stat"
    fi
}
now_ns() { awk '{ printf "%.0f\n", $1 * 1e9 }' /proc/uptime; }

# ratio FIGURE NAME A B: a sample of A / B. The ratios of one run each are
# what run.sh compares with the targets: a run's figures are taken side by
# side or one right after the other, so that they share the machine's load.
ratio() {
    awk -v f="$1" -v n="$2" -v a="$3" -v b="$4" 'BEGIN { printf "sample %s %s %.4f\n", f, n, a / b }'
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
    # All three side by side under one display; each has its own peak.
    start_display
    for _ in 1 2 3 4 5; do
        start kestrix "$kestrix"
        k=$started
        start bare_form "$bare" form
        f=$started
        start bare_window "$bare"
        b=$started
        pause 5
        need_running "$k" kestrix
        need_running "$f" "bare_window form"
        need_running "$b" bare_window
        kk=$(vmhwm_kb "$k") fk=$(vmhwm_kb "$f") bk=$(vmhwm_kb "$b")
        echo "sample memory program $kk"
        echo "sample memory form $fk"
        echo "sample memory empty $bk"
        ratio memory ratio_form "$kk" "$fk"
        ratio memory ratio_empty "$kk" "$bk"
        finish "$k"
        finish "$f"
        finish "$b"
    done
    ;;
startup)
    # One each first, uncounted, so that all counted runs find the files
    # in the page cache. The order turns from run to run.
    start_display
    modes=(program form empty)
    declare -A ms
    for run in $(seq 0 60); do
        for i in 0 1 2; do
            mode=${modes[(run + i) % 3]}
            arg=()
            [[ $mode == form ]] && arg=(form)
            [[ $mode == empty ]] && arg=(bare)
            line=$(timeout 30 "$probe" --launch "${arg[@]}" 2>>"$logs/startup_probe.err" \
                | tee -a "$logs/startup_probe.out" | grep '^first_paint_ms ') || {
                echo "startup_probe ($mode) failed, see $logs" >&2
                exit 1
            }
            ms[$mode]=$(echo "$line" | cut -d' ' -f2)
            sleep 0.2
        done
        ((run > 0)) || continue
        for mode in "${modes[@]}"; do
            echo "sample startup $mode ${ms[$mode]}"
        done
        ratio startup ratio_form "${ms[program]}" "${ms[form]}"
        ratio startup ratio_empty "${ms[program]}" "${ms[empty]}"
    done
    ;;
cpu)
    # Needs the private link (netns-run.sh --lan), so the probes go out.
    ip -4 addr show | grep -q 192.168.178.10/ || {
        echo "cpu: run with netns-run.sh --lan" >&2
        exit 1
    }
    # Steady state: the 30 s after a settling time, start-up left out; the
    # baseline moves the same progress bar.
    start_display
    for _ in 1 2 3 4 5; do
        start kestrix "$kestrix"
        k=$started
        start bare_bar "$bare" bar
        b=$started
        pause 5
        need_running "$k" kestrix
        need_running "$b" "bare_window bar"
        out0=$(udp_counter OutDatagrams)
        t0=$(now_ns)
        k0=$(cpu_ns "$k")
        b0=$(cpu_ns "$b")
        pause 30
        need_running "$k" kestrix
        need_running "$b" "bare_window bar"
        k1=$(cpu_ns "$k")
        b1=$(cpu_ns "$b")
        t1=$(now_ns)
        probes=$(($(udp_counter OutDatagrams) - out0))
        awk -v k="$((k1 - k0))" -v b="$((b1 - b0))" -v t="$((t1 - t0))" 'BEGIN {
            printf "sample cpu program %.4f\nsample cpu bar %.4f\nsample cpu seconds %.2f\n",
                100 * k / t, 100 * b / t, t / 1e9 }'
        echo "sample cpu probes $probes"
        ratio cpu ratio_bar "$((k1 - k0))" "$((b1 - b0))"
        finish "$k"
        finish "$b"
    done
    ;;
answer)
    # The window and the floor window in turns, one pair per line.
    start_display
    "$build/bench/bench_answer" >"$logs/bench_answer.out" 2>&1 || {
        echo "bench_answer failed, see $logs/bench_answer.out" >&2
        exit 1
    }
    awk '$1 == "answer_pair" { print "sample answer program", $2
                               print "sample answer floor", $3
                               printf "sample answer ratio_floor %.4f\n", $2 / $3 }' \
        "$logs/bench_answer.out"
    ;;
flood)
    start_display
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
