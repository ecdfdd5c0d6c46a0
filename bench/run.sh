#!/usr/bin/env bash
# Builds kestrix and its benchmarks (Release, build-bench/), measures it
# against bare Qt windows (bench/bare_window.cpp, bench/startup_probe.cpp,
# bench/bench_answer.cpp) and prints a table. Every measurement runs in a
# network namespace of its own (tests/netns-run.sh), so the program's
# broadcasts never leave the machine. Takes about 5 minutes; needs root (or
# unprivileged user namespaces).
#
# A figure that misses its target is shown as MISSED; the exit code is 0
# all the same (a figure that could not be measured shows n/a and counts as
# missed); only a failed build ends it early.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh test
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKESTRIX_BENCH=ON >/dev/null
cmake --build build-bench -j"$(nproc)" \
    --target kestrix bare_window startup_probe bench_answer bench_flood >/dev/null

logs=$PWD/build-bench/bench-logs
rm -rf -- "$logs"
mkdir -p -- "$logs"
samples=$logs/samples

child=
# shellcheck disable=SC2317 # run from the traps
on_signal() {
    [[ -n $child ]] && kill -TERM "$child" 2>/dev/null && wait "$child" 2>/dev/null
    exit "$1"
}
trap 'on_signal 143' TERM
trap 'on_signal 130' INT

# measure [--lan] NAME: one measurement in a namespace of its own.
measure() {
    local lan=()
    if [[ $1 == --lan ]]; then
        lan=(--lan)
        shift
    fi
    echo "measuring $1 ..." >&2
    tests/netns-run.sh "${lan[@]}" bench/measure.sh "$1" build-bench "$logs" >>"$samples" &
    child=$!
    if ! wait "$child"; then
        echo "bench: the $1 measurement failed; logs in $logs" >&2
    fi
    child=
}

measure --lan memory
measure --lan startup
measure --lan cpu
measure answer
measure flood

# sorted FIGURE WHAT: the samples' values, smallest first.
sorted() { awk -v f="$1" -v w="$2" '$2 == f && $3 == w { print $4 }' "$samples" | sort -g; }
# median FIGURE WHAT: the median of the samples, or nothing.
median() {
    sorted "$1" "$2" \
        | awk '{ v[NR] = $1 } END { if (NR) print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}
largest() { sorted "$1" "$2" | tail -n 1; }
count() { awk -v f="$1" -v w="$2" '$2 == f && $3 == w { n++ } END { print n + 0 }' "$samples"; }

missed=0
row() {
    printf '%-44s | %11s | %11s | %6s | %9s | %s\n' "$@"
}
# check NAME PROGRAM BASELINE RATIO TARGET VALUE OP LIMIT: compares VALUE
# (the ratio or the program's figure) with LIMIT; no value counts as missed.
check() {
    local status=MISSED
    if [[ -n $6 ]] && awk -v v="$6" -v l="$8" -v op="$7" \
        'BEGIN { exit !(op == "<=" ? v <= l : v < l) }'; then
        status=met
    else
        missed=$((missed + 1))
    fi
    row "$1" "${2:-n/a}" "${3:--}" "${4:--}" "$5" "$status"
}
# fmt FORMAT VALUE: VALUE formatted, or nothing when there is none.
fmt() {
    # shellcheck disable=SC2059 # the format comes from this script
    if [[ -n $2 ]]; then printf "$1" "$2"; fi
}

mib() { awk -v k="$1" 'BEGIN { if (k != "") printf "%.1f", k / 1024 }'; }

mem_p=$(median memory program)
mem_f=$(median memory form)
mem_e=$(median memory empty)
mem_r=$(fmt %.3f "$(median memory ratio_form)")
up_p=$(median startup program)
up_f=$(median startup form)
up_e=$(median startup empty)
up_r=$(fmt %.3f "$(median startup ratio_form)")
cpu_p=$(median cpu program)
cpu_b=$(median cpu bar)
cpu_r=$(fmt %.3f "$(median cpu ratio_bar)")
ans_p=$(median answer program)
ans_f=$(median answer floor)
ans_r=$(fmt %.3f "$(median answer ratio_floor)")
fl_noise=$(median flood noise_read_per_s)
fl_ans=$(median flood answers_read_per_s)
fl_sent=$(median flood noise_sent_per_s)
fl_delay=$(median flood largest_delay_ms)

echo
echo "kestrix against bare Qt windows, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) CPUs," \
    "Qt $(pkg-config --modversion Qt5Core 2>/dev/null || echo 5)"
row "figure" "program" "baseline" "ratio" "target" "met/MISSED"
row "--------------------------------------------" "-----------" "-----------" "------" \
    "---------" "----------"
check "1 peak memory searching, VmHWM MiB (form)" "$(mib "$mem_p")" "$(mib "$mem_f")" "$mem_r" \
    "<= 1.10" "$mem_r" "<=" 1.10
row "  same, against the empty window" "$(mib "$mem_p")" "$(mib "$mem_e")" \
    "$(fmt %.3f "$(median memory ratio_empty)")" - info
check "2 process start to first paint, ms (form)" "$(fmt %.1f "$up_p")" "$(fmt %.1f "$up_f")" \
    "$up_r" "<= 1.05" "$up_r" "<=" 1.05
row "  same, against the empty window" "$(fmt %.1f "$up_p")" "$(fmt %.1f "$up_e")" \
    "$(fmt %.3f "$(median startup ratio_empty)")" - info
check "3 CPU steady searching, % of a core (bar)" "$(fmt %.3f "$cpu_p")" "$(fmt %.3f "$cpu_b")" \
    "$cpu_r" "<= 1.10" "$cpu_r" "<=" 1.10
check "4 answer to URL handler, ms (floor)" "$(fmt %.3f "$ans_p")" "$(fmt %.3f "$ans_f")" \
    "$ans_r" "<= 1.15" "$ans_r" "<=" 1.15
row "  same, largest of $(count answer program) samples, ms" \
    "$(fmt %.3f "$(largest answer program)")" "$(fmt %.3f "$(largest answer floor)")" - - info
row "5a flood, datagrams read/s (not answers)" "$(fmt %.0f "$fl_noise")" - - - info
row "5a flood, datagrams read/s (answers)" "$(fmt %.0f "$fl_ans")" - - - info
check "5b flood, largest progress timer delay, ms" "$(fmt %.1f "$fl_delay")" "" "" "< 100 ms" \
    "$fl_delay" "<" 100
echo
echo "Baselines: (form) kestrix's form, icon and font on a plain QMainWindow, no socket, no timers;"
echo "(bar) a 400x225 window moving the same progress bar every 100 ms; (empty) an empty 400x225 window;"
echo "(floor) the form window with a socket of its own: it reads the answer, shows and paints the found"
echo "state and calls the URL handler, without kestrix's checks. All run on xcb under Xvfb."
echo "Medians of: memory $(count memory program) runs of 5 s; first paint $(count startup program) runs each" \
    "after one uncounted,"
echo "timed from the launcher's CLOCK_MONOTONIC; CPU $(count cpu program) runs of 30 s after 5 s of start," \
    "on a private link ($(median cpu probes) probes a run);"
echo "answer $(count answer program) pairs, a new window each, in turns after one uncounted pair," \
    "painting the found state included; flood $(count flood noise_read_per_s) runs" \
    "of 5 s, 4 sender threads sending $(fmt %.0f "$fl_sent") datagrams/s."
echo "Ratios are medians of each run's own ratio (program and baseline run side by side, or one right"
echo "after the other in turns), not ratios of the medians."
echo "Reads are the namespace's Udp InDatagrams, checked before each flood run to count reads only."
echo "Raw samples and logs: $logs"
echo "targets missed: $missed"
exit 0
