#!/usr/bin/env bash
# End-to-end run of kestrix against the simulated Vandix device, in a
# private two-host network (two network namespaces joined by a veth pair).
#
#   tests/lab.sh KESTRIX_BIN SIM_BIN LABCHECK_BIN OUTDIR [SCENARIO]
#
# SCENARIO (default normal): the device answers the third probe, and once
# more a second later;
#   junk   it sends three datagrams whose address is no web address first,
#          and its answers 1.5 s later;
#   stray  the answers (1 s after the probe, then 300 ms apart) each have a
#          one-byte datagram right behind them; kestrix is stopped (SIGSTOP)
#          from the probe until all have come, so it reads them in one go;
#   stall  kestrix is stopped for 1.5 s across a probe's due time.
# Each time kestrix must show what it is doing, launch the browser once for
# the device and end 3 s after the first answer.
#
# With KESTRIX_LAB_WRAPPER set (e.g. "valgrind --error-exitcode=99 ..."),
# kestrix runs under that command; its timings are then not checked, only
# what it does and its exit code.
# Exit codes: 0 all checks passed, 1 a check failed, 2 usage error,
# 77 skipped (no network namespaces, Xvfb or ImageMagick here).
set -euo pipefail

if [[ $# -lt 4 || $# -gt 5 ]]; then
    echo "usage: $0 KESTRIX_BIN SIM_BIN LABCHECK_BIN OUTDIR [normal|junk|stray|stall]" >&2
    exit 2
fi

KESTRIX_BIN=$(readlink -f -- "$1")
SIM_BIN=$(readlink -f -- "$2")
LABCHECK_BIN=$(readlink -f -- "$3")
OUT=$4
SCENARIO=${5:-normal}
RESOURCES=$(readlink -f -- "$(dirname -- "${BASH_SOURCE[0]}")/../resources")

SIM_ARGS=(--answer-probe 3 --second-answer-ms 1000)
case $SCENARIO in
    normal | stall) ;;
    junk) SIM_ARGS+=(--junk --answer-after-ms 1500) ;;
    stray) SIM_ARGS=(--answer-probe 3 --answer-after-ms 1000 --second-answer-ms 300 --stray-after) ;;
    *)
        echo "$0: unknown scenario '$SCENARIO'" >&2
        exit 2
        ;;
esac

HOST_ADDR=192.168.178.10
DEVICE_ADDR=192.168.178.20
BCAST_ADDR=192.168.178.255
EXPECTED_URL="http://$DEVICE_ADDR"
PROBE_HEX=48414c4c4f # "HALLO"
DEADLINE_MS=30000
read -r -a WRAPPER <<<"${KESTRIX_LAB_WRAPPER-}"
TIMED=1
if ((${#WRAPPER[@]} > 0)); then
    TIMED=0
    DEADLINE_MS=120000
fi

# Where the lab cannot run it is skipped, but not under CI (CI=true): there
# that is a failure.
skip() {
    if [[ ${CI-} == true ]]; then
        echo "FAIL: the lab cannot run here: $*" >&2
        exit 1
    fi
    echo "SKIP: $*"
    exit 77
}

for f in "$KESTRIX_BIN" "$SIM_BIN" "$LABCHECK_BIN"; do
    if [[ ! -x $f ]]; then
        echo "FAIL: not an executable: $f" >&2
        exit 2
    fi
done

# Root, or root of a user namespace (tests/netns-run.sh makes one).
unshare --net --mount true 2>/dev/null || skip "cannot create network and mount namespaces"
command -v ip >/dev/null || skip "ip (iproute2) not installed"
command -v nsenter >/dev/null || skip "nsenter (util-linux) not installed"
command -v Xvfb >/dev/null || skip "Xvfb not installed"
command -v import >/dev/null || skip "ImageMagick import not installed"
command -v xdpyinfo >/dev/null || skip "xdpyinfo (x11-utils) not installed"

mkdir -p -- "$OUT"
OUT=$(readlink -f -- "$OUT")
rm -f -- "$OUT"/device.log "$OUT"/launches.log "$OUT"/{searching,junk,found}.{png,xwininfo} \
    "$OUT"/icon.xprop "$OUT"/kestrix.stderr "$OUT"/kestrix.stdout "$OUT"/kestrix.start \
    "$OUT"/kestrix.end "$OUT"/kestrix.rc "$OUT"/kestrix.pid "$OUT"/sim.stderr "$OUT"/xvfb.log \
    "$OUT"/import.log

NS_HOST="kestrix-host-$$"
NS_DEV="kestrix-dev-$$"
VETH_HOST="kxh$$"
VETH_DEV="kxd$$"

ns_made=()
bg_pids=()
tmp_dirs=()

# shellcheck source=tests/xvfb.sh
. "$(dirname -- "${BASH_SOURCE[0]}")/xvfb.sh"

# Drops a reaped pid so cleanup never signals a recycled one.
forget() {
    local keep=() p
    for p in "${bg_pids[@]}"; do
        [[ $p == "$1" ]] || keep+=("$p")
    done
    bg_pids=("${keep[@]}")
}

# shellcheck disable=SC2317 # run from the EXIT trap
cleanup() {
    local pid ns d
    # kestrix is the wrapper's child; once kestrix.rc exists it is reaped.
    if [[ -s $OUT/kestrix.pid && ! -e $OUT/kestrix.rc ]]; then
        bg_pids=("$(cat "$OUT/kestrix.pid")" "${bg_pids[@]}")
        kill -CONT "${bg_pids[0]}" 2>/dev/null || true # if the stall left it stopped
    fi
    for pid in "${bg_pids[@]}"; do
        stop_process "$pid"
    done
    for ns in "${ns_made[@]}"; do
        ip netns del "$ns" 2>/dev/null || true
    done
    for d in "${tmp_dirs[@]}"; do
        rm -rf -- "$d"
    done
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
trap 'exit 129' HUP

now_ms() { date +%s%3N; }

sleep_until() {
    local d=$(($1 - $(now_ms)))
    if ((d > 0)); then
        sleep "$(printf '%d.%03d' $((d / 1000)) $((d % 1000)))"
    fi
}

# Runs a foreground command in the host namespace. nsenter execs the
# command itself (ip netns exec forks and waits), so a background
# "nsenter ... &" leaves the command's own pid in $!; background jobs call
# nsenter directly, as a function run with & would fork once more.
in_host() { nsenter --net="$NETNS_DIR/$NS_HOST" -- "$@"; }

# --- network -----------------------------------------------------------
ip netns add "$NS_HOST" 2>/dev/null || skip "cannot create network namespace (ip netns add failed)"
ns_made+=("$NS_HOST")
ip netns add "$NS_DEV" 2>/dev/null || skip "cannot create network namespace (ip netns add failed)"
ns_made+=("$NS_DEV")
NETNS_DIR=/run/netns
[[ -e $NETNS_DIR/$NS_HOST ]] || NETNS_DIR=/var/run/netns
[[ -e $NETNS_DIR/$NS_HOST ]] || skip "cannot find the files of the new network namespaces"
# nsenter rather than "ip -n": that one also makes a mount namespace and
# remounts /, which fails where / is not a mount point (a chroot).
in_dev() { nsenter --net="$NETNS_DIR/$NS_DEV" -- "$@"; }
in_host ip link add "$VETH_HOST" type veth peer name "$VETH_DEV" netns "$NS_DEV" \
    || skip "cannot create veth pair"
in_host ip addr add "$HOST_ADDR/24" dev "$VETH_HOST"
in_dev ip addr add "$DEVICE_ADDR/24" dev "$VETH_DEV"
in_host ip link set lo up
in_dev ip link set lo up
in_host ip link set "$VETH_HOST" up
in_dev ip link set "$VETH_DEV" up

# --- device ------------------------------------------------------------
nsenter --net="$NETNS_DIR/$NS_DEV" -- "$SIM_BIN" --log "$OUT/device.log" --address "$DEVICE_ADDR" \
    "${SIM_ARGS[@]}" 2>"$OUT/sim.stderr" &
SIM_PID=$!
bg_pids+=("$SIM_PID")
for _ in $(seq 100); do
    grep -q 'listening' "$OUT/sim.stderr" 2>/dev/null && break
    alive "$SIM_PID" || break
    sleep 0.1
done
if ! grep -q 'listening' "$OUT/sim.stderr" 2>/dev/null; then
    echo "FAIL: simulator did not start:" >&2
    cat "$OUT/sim.stderr" >&2 || true
    exit 1
fi

# --- X server in the host namespace ------------------------------------
if ! start_xvfb "$OUT/xvfb.log" nsenter --net="$NETNS_DIR/$NS_HOST" --; then
    echo "FAIL: could not start Xvfb, see $OUT/xvfb.log" >&2
    exit 1
fi
bg_pids+=("$XVFB_PID")
DISPLAY_NUM=${XVFB_DISPLAY#:}
echo "Xvfb on :$DISPLAY_NUM (pid $XVFB_PID)"

# --- stand-in browser --------------------------------------------------
# Qt finds xdg-open on PATH and splits "<full path> <url>" on blanks and
# quotes before starting it, so its directory must be a plain path.
if [[ $OUT =~ ^[A-Za-z0-9/._+-]+$ ]]; then
    FAKEBIN="$OUT/bin"
    mkdir -p "$FAKEBIN"
else
    FAKEBIN=$(mktemp -d /tmp/kestrix-lab-bin.XXXXXX)
    tmp_dirs+=("$FAKEBIN")
fi
cat >"$FAKEBIN/xdg-open" <<EOF
#!/bin/bash
printf '%s %s\n' "\$(date +%s%3N)" "\$*" >>$(printf '%q' "$OUT/launches.log")
exit 0
EOF
chmod +x "$FAKEBIN/xdg-open"
: >"$OUT/launches.log"

# --- kestrix -----------------------------------------------------------
# The wrapper stays kestrix's parent so its exit time is taken the moment
# it ends, whatever this script is doing then.
# shellcheck disable=SC2016 # the wrapper expands its own variables
nsenter --net="$NETNS_DIR/$NS_HOST" -- env -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION -u KDE_FULL_SESSION \
    -u GNOME_DESKTOP_SESSION_ID -u BROWSER -u DEFAULT_BROWSER \
    DISPLAY=":$DISPLAY_NUM" QT_QPA_PLATFORM=xcb PATH="$FAKEBIN:$PATH" \
    bash -c '
        out=$1; shift
        trap "kill -TERM \$kp 2>/dev/null" TERM
        date +%s%3N >"$out/kestrix.start"
        "$@" >"$out/kestrix.stdout" 2>"$out/kestrix.stderr" &
        kp=$!
        echo "$kp" >"$out/kestrix.pid"
        wait "$kp"; rc=$?
        date +%s%3N >"$out/kestrix.end"
        echo "$rc" >"$out/kestrix.rc"
    ' lab-wrapper "$OUT" "${WRAPPER[@]}" "$KESTRIX_BIN" &
WRAP_PID=$!
bg_pids+=("$WRAP_PID")

for _ in $(seq 100); do
    [[ -s $OUT/kestrix.start ]] && break
    sleep 0.05
done
if [[ ! -s $OUT/kestrix.start ]]; then
    echo "FAIL: kestrix was not started" >&2
    exit 1
fi
START=$(cat "$OUT/kestrix.start")
DEADLINE=$((START + DEADLINE_MS))

running() { [[ ! -e $OUT/kestrix.rc ]]; }

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

on_display() { in_host env DISPLAY=":$DISPLAY_NUM" "$@"; }

# Screenshots to check: "name state" (state searching or found).
screens=()

# shot NAME STATE: the screen as NAME.png, the window's place as NAME.xwininfo.
shot() {
    if ! running; then
        fail "kestrix ended before the '$1' screenshot"
    elif ! on_display xwininfo -name Kestrix >"$OUT/$1.xwininfo" 2>>"$OUT/import.log"; then
        fail "no window 'Kestrix' for the '$1' screenshot, see $OUT/import.log"
    elif ! in_host import -display ":$DISPLAY_NUM" -window root "$OUT/$1.png" 2>>"$OUT/import.log"; then
        fail "screenshot $1.png failed, see $OUT/import.log"
    else
        screens+=("$1 $2")
    fi
}

# device_event_ms KIND N: the time of the device's N-th event of the kind.
device_event_ms() {
    awk -v e="$1" -v n="$2" '$1 == e && ++k == n { print $2; exit }' "$OUT/device.log" \
        2>/dev/null || true
}

# wait_device_event KIND N [POLL_S]: waits for that event; prints its time.
wait_device_event() {
    local t=
    while (($(now_ms) < DEADLINE)) && running; do
        t=$(device_event_ms "$1" "$2")
        [[ -n $t ]] && break
        sleep "${3:-0.05}"
    done
    echo "$t"
}

# kestrix held with SIGSTOP, from and to (ms).
HELD_FROM=
HELD_TO=
stop_kestrix() {
    if running && kill -STOP "$(cat "$OUT/kestrix.pid")"; then
        HELD_FROM=$(now_ms)
    else
        fail "$SCENARIO: could not stop kestrix"
        return 1
    fi
}
cont_kestrix() {
    HELD_TO=$(now_ms)
    kill -CONT "$(cat "$OUT/kestrix.pid")"
    echo "$SCENARIO: kestrix stopped for $((HELD_TO - HELD_FROM)) ms"
}

# xprop prints the icon's values as numbers, not as a picture.
# shellcheck disable=SC2016 # xprop's own format
ICON_FORMAT='=$0+\n'

# The window is mapped and drawn a while before it is taken.
SHOWN=
while (($(now_ms) < DEADLINE)) && running; do
    if on_display xwininfo -name Kestrix 2>/dev/null | grep -q 'Map State: IsViewable'; then
        SHOWN=$(now_ms)
        break
    fi
    sleep 0.05
done
if [[ -z $SHOWN ]]; then
    fail "the window 'Kestrix' was never shown"
else
    sleep_until $((START + 1500 > SHOWN + 1000 ? START + 1500 : SHOWN + 1000))
    shot searching searching
    WINDOW_ID=$(awk '/Window id:/ { print $4; exit }' "$OUT/searching.xwininfo" 2>/dev/null || true)
    if [[ -z $WINDOW_ID ]]; then
        fail "no window id for reading the window's icon"
    elif ! on_display xprop -id "$WINDOW_ID" -notype -f _NET_WM_ICON 32c "$ICON_FORMAT" _NET_WM_ICON \
        >"$OUT/icon.xprop" 2>>"$OUT/import.log"; then
        fail "could not read the window's icon, see $OUT/import.log"
    fi
fi

# stall: kestrix stopped from 500 ms before its second probe is due until
# 1000 ms after, as a loaded machine might.
if [[ $SCENARIO == stall ]]; then
    PROBE1=$(wait_device_event probe 1)
    if [[ -z $PROBE1 ]]; then
        fail "stall: no first probe to time the stall by"
    else
        sleep_until $((PROBE1 + 2500))
        if stop_kestrix; then
            sleep_until $((PROBE1 + 4000))
            cont_kestrix
        fi
    fi
fi

# stray: kestrix stopped from the answered probe until both answers and their
# stray bytes wait for it.
if [[ $SCENARIO == stray ]]; then
    if [[ -z $(wait_device_event probe 3 0.01) ]]; then
        fail "stray: no third probe"
    elif stop_kestrix; then
        [[ -n $(wait_device_event stray 2 0.01) ]] || fail "stray: the device sent no second stray byte"
        cont_kestrix
    fi
fi

# junk: the window is still searching between the junk and the answer.
if [[ $SCENARIO == junk ]]; then
    JUNK1=$(wait_device_event junk 1)
    if [[ -z $JUNK1 ]]; then
        fail "the device sent no junk"
    else
        sleep_until $((JUNK1 + 750))
        shot junk searching
    fi
fi

ANSWER1=$(wait_device_event answer 1)
if [[ -n $ANSWER1 ]]; then
    sleep_until $((ANSWER1 + 1000))
    shot found found
else
    fail "no answer to take the 'found' screenshot after"
fi

while (($(now_ms) < DEADLINE)) && running; do
    sleep 0.05
done
TIMED_OUT=0
if running; then
    TIMED_OUT=1
    kill -TERM "$(cat "$OUT/kestrix.pid")" 2>/dev/null || true
    for _ in $(seq 50); do
        running || break
        sleep 0.1
    done
fi
wait "$WRAP_PID" 2>/dev/null || true
forget "$WRAP_PID"

# Let late datagrams (none expected) reach the log, then stop the device.
sleep 0.3
kill -TERM "$SIM_PID" 2>/dev/null || true
SIM_RC=0
wait "$SIM_PID" 2>/dev/null || SIM_RC=$?
forget "$SIM_PID"

# --- checks ------------------------------------------------------------
# Runs a labcheck command: its FAIL lines fail the lab, the rest are notes.
labcheck() {
    local what=$1 out line rc=0 failed=0
    shift
    out=$("$@") || rc=$?
    while IFS= read -r line; do
        if [[ $line == "FAIL: "* ]]; then
            fail "$what: ${line#FAIL: }"
            failed=1
        elif [[ -n $line ]]; then
            echo "  $what: $line"
        fi
    done <<<"$out"
    if ((rc != 0 && !failed)); then
        fail "$what: labcheck exited with $rc"
    fi
}

RC=$(cat "$OUT/kestrix.rc" 2>/dev/null || echo "")
END=$(cat "$OUT/kestrix.end" 2>/dev/null || echo "")

if ((TIMED_OUT)); then
    fail "kestrix still running $((DEADLINE_MS / 1000)) s after start (killed)"
fi
if [[ $RC != 0 ]]; then
    fail "kestrix exit code is '${RC:-none}', expected 0"
fi
if [[ -z $END ]]; then
    fail "kestrix's exit time was not recorded"
fi
if ((SIM_RC != 0)); then
    fail "the simulated device ended with code $SIM_RC, see $OUT/sim.stderr"
fi
while read -r line; do
    fail "device: $line"
done < <(awk '$1 == "error"' "$OUT/device.log")

mapfile -t probe_lines < <(awk '$1 == "probe"' "$OUT/device.log")
mapfile -t answer_times < <(awk '$1 == "answer" { print $2 }' "$OUT/device.log")
mapfile -t junk_times < <(awk '$1 == "junk" { print $2 }' "$OUT/device.log")
mapfile -t stray_times < <(awk '$1 == "stray" { print $2 }' "$OUT/device.log")
probes_before_answer=$(awk '$1 == "answer" { exit } $1 == "probe" { n++ } END { print n + 0 }' \
    "$OUT/device.log")

probe_times=()
if ((${#probe_lines[@]} == 0)); then
    fail "no probe arrived at the device"
fi
i=0
for line in "${probe_lines[@]}"; do
    i=$((i + 1))
    read -r _ t src sport dst size hex <<<"$line"
    probe_times+=("$t")
    [[ $src == "$HOST_ADDR" ]] || fail "probe $i: source address $src, expected $HOST_ADDR"
    [[ $sport == 5000 ]] || fail "probe $i: source port $sport, expected 5000"
    [[ $dst == "$BCAST_ADDR" ]] || fail "probe $i: destination $dst, expected $BCAST_ADDR"
    [[ $size == 5 ]] || fail "probe $i: size $size, expected 5"
    [[ $hex == "$PROBE_HEX" ]] || fail "probe $i: payload $hex, expected $PROBE_HEX"
done

# Against the send timer's schedule: a stall may make one probe late, the
# ones after it are back on time.
if ((TIMED && ${#probe_times[@]} > 0)); then
    labcheck "probe schedule" "$LABCHECK_BIN" schedule "$START" "${probe_times[@]}"
fi

if ((probes_before_answer < 3)); then
    fail "only $probes_before_answer probe(s) before the first answer, expected at least 3"
fi

if ((${#answer_times[@]} == 0)); then
    fail "the device never answered"
else
    if ((${#answer_times[@]} < 2)); then
        fail "the second answer was not sent (kestrix gone before it?)"
    elif [[ -n $END ]] && ((answer_times[1] > END)); then
        fail "the second answer was sent after kestrix exited"
    fi
    if ((TIMED)) && [[ -n $END ]]; then
        d=$((END - answer_times[0]))
        ((d >= 2500 && d <= 5000)) \
            || fail "kestrix exited $d ms after the first answer, expected 2500..5000 (3000)"
    fi
fi

mapfile -t launches <"$OUT/launches.log"
if ((${#launches[@]} != 1)); then
    fail "browser launched ${#launches[@]} times, expected exactly once"
fi
if ((${#launches[@]} >= 1)); then
    for ((k = 0; k < ${#launches[@]}; k++)); do
        lt=${launches[k]%% *}
        args=${launches[k]#* }
        [[ $args == "$EXPECTED_URL" ]] \
            || fail "launch $((k + 1)): browser got '$args', expected '$EXPECTED_URL'"
        if ((${#answer_times[@]} > 0)) && ((lt < answer_times[0])); then
            fail "launch $((k + 1)) happened before the first answer"
        fi
    done
fi

# The stray traffic of the scenario went out, so the run tells something.
case $SCENARIO in
    junk)
        junk_before=$(awk '$1 == "answer" { exit } $1 == "junk" { n++ } END { print n + 0 }' \
            "$OUT/device.log")
        ((junk_before == 3)) \
            || fail "the device sent $junk_before junk datagram(s) before its first answer, expected 3"
        ;;
    stray)
        ((${#stray_times[@]} > 0 && ${#stray_times[@]} == ${#answer_times[@]})) \
            || fail "${#stray_times[@]} stray datagram(s) for ${#answer_times[@]} answer(s), expected one each"
        if [[ -n $HELD_TO ]]; then
            for t in "${answer_times[@]}" "${stray_times[@]}"; do
                ((t >= HELD_FROM && t <= HELD_TO)) \
                    || fail "a datagram at +$((t - START)) came while kestrix was not stopped"
            done
        fi
        ;;
    stall)
        if [[ -n $HELD_TO ]] && ((${#probe_times[@]} >= 2 && probe_times[1] < HELD_TO)); then
            fail "probe 2 came $((HELD_TO - probe_times[1])) ms before the stall ended: it was not held back"
        elif [[ -n $HELD_TO ]] && ((${#probe_times[@]} < 2)); then
            fail "no second probe after the stall"
        fi
        ;;
esac

# What the user saw.
for s in "${screens[@]}"; do
    read -r name state <<<"$s"
    labcheck "$name.png" on_display QT_QPA_PLATFORM=xcb "$LABCHECK_BIN" screen "$OUT/$name.png" \
        "$OUT/$name.xwininfo" "$state"
done
if [[ -e $OUT/icon.xprop ]]; then
    labcheck "window icon" "$LABCHECK_BIN" icon "$RESOURCES/kestrix.ico" "$OUT/icon.xprop"
fi

# --- timeline ----------------------------------------------------------
echo "timeline (ms after kestrix start at $START):"
# print_times WHAT TIME...: one numbered line per time.
print_times() {
    local what=$1 k=0 t
    shift
    for t in "$@"; do
        k=$((k + 1))
        printf '  %-9s +%d\n' "$what $k" $((t - START))
    done
}
print_times probe "${probe_times[@]}"
print_times junk "${junk_times[@]}"
print_times answer "${answer_times[@]}"
print_times stray "${stray_times[@]}"
if [[ -n $HELD_TO ]]; then
    printf '  stopped   +%d..+%d\n' $((HELD_FROM - START)) $((HELD_TO - START))
fi
for l in "${launches[@]}"; do
    printf '  launch    +%d  %s\n' $((${l%% *} - START)) "${l#* }"
done
if [[ -n $END ]]; then
    printf '  exit      +%d  code %s\n' $((END - START)) "${RC:-?}"
else
    echo "  exit      (none)"
fi

if ((failures > 0)); then
    echo "lab: $failures check(s) failed; logs in $OUT"
    exit 1
fi
echo "lab: all checks passed; logs in $OUT"
exit 0
