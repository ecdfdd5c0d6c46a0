#!/usr/bin/env bash
# End-to-end run of kestrix against the simulated Vandix device, in a
# private two-host network (two network namespaces joined by a veth pair).
#
#   tests/lab.sh KESTRIX_BIN SIM_BIN LABCHECK_BIN OUTDIR [SCENARIO]
#
# The lab stages each scenario on events: it waits for what a step follows
# (a probe at the device, a datagram read, a state on screen), with a
# deadline, and tells the device when to send. SCENARIO (default normal):
# once the window has been seen searching and three probes have come, the
# device answers, and once more a second later;
#   junk   it first sends three datagrams whose address is no web address;
#          once kestrix has read them and is seen searching still, the answer;
#   stray  kestrix is stopped (SIGSTOP) from the third probe until the device
#          has sent two answers, each with a one-byte datagram right behind
#          it, so that it reads them all in one go;
#   stall  kestrix is stopped for 1.5 s, from 700 ms before a probe is due.
# Each time kestrix must show what it is doing, launch the browser once for
# the device and end 3 s after the first answer, not counting the time the
# lab held it stopped. Where the lab itself is too late to stage a step, it
# says so ("harness late") and stages it again or fails with that.
#
# With KESTRIX_LAB_WRAPPER set (e.g. "valgrind --error-exitcode=99 ..."),
# kestrix runs under that command; its timings are then not checked, only
# what it does and its exit code.
# Exit codes: 0 all checks passed, 1 a check failed, 2 usage error,
# 77 skipped (no network namespaces or Xvfb here).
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

SIM_ARGS=(--second-answer-ms 1000)
case $SCENARIO in
    normal | stall | junk) ;;
    stray) SIM_ARGS=(--stray-after) ;; # the lab asks for both answers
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
# Deadlines: for staging the scenario, from the start, and for the exit,
# from the answer.
DEADLINE_MS=45000
EXIT_DEADLINE_MS=15000
# How long a state may take to show on screen.
SHOT_TIMEOUT_MS=10000
read -r -a WRAPPER <<<"${KESTRIX_LAB_WRAPPER-}"
TIMED=1
if ((${#WRAPPER[@]} > 0)); then
    TIMED=0
    DEADLINE_MS=120000
    EXIT_DEADLINE_MS=60000
    SHOT_TIMEOUT_MS=60000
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
command -v xdpyinfo >/dev/null || skip "xdpyinfo (x11-utils) not installed"

mkdir -p -- "$OUT"
OUT=$(readlink -f -- "$OUT")
rm -f -- "$OUT"/device.log "$OUT"/device.ctl "$OUT"/launches.log \
    "$OUT"/{searching,junk,found}.{png,xwininfo,check} "$OUT"/icon.xprop "$OUT"/kestrix.stderr \
    "$OUT"/kestrix.stdout "$OUT"/kestrix.start "$OUT"/kestrix.end "$OUT"/kestrix.rc \
    "$OUT"/kestrix.pid "$OUT"/sim.stderr "$OUT"/xvfb.log "$OUT"/labcheck.log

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

# ms since the epoch, without starting a program.
now_ms() {
    local t=${EPOCHREALTIME/[.,]/}
    echo $((t / 1000))
}

# nap SECONDS: sleeps without starting a program (on a busy machine that
# alone can take longer than the nap): a read that times out on a pipe that
# nobody writes to.
mkfifo "$OUT/lab.nap"
exec {NAP}<>"$OUT/lab.nap"
rm -f -- "$OUT/lab.nap"
nap() { read -r -t "$1" -u "$NAP" _ || :; }

sleep_until() {
    local d=$(($1 - $(now_ms)))
    if ((d > 0)); then
        nap "$(printf '%d.%03d' $((d / 1000)) $((d % 1000)))"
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
# The lab's commands reach it through a pipe on its standard input.
mkfifo "$OUT/device.ctl"
exec {DEVICE_CTL}<>"$OUT/device.ctl"
tell_device() { echo "$1" >&"$DEVICE_CTL"; }
nsenter --net="$NETNS_DIR/$NS_DEV" -- "$SIM_BIN" --log "$OUT/device.log" --address "$DEVICE_ADDR" \
    "${SIM_ARGS[@]}" <&"$DEVICE_CTL" 2>"$OUT/sim.stderr" &
SIM_PID=$!
bg_pids+=("$SIM_PID")
for _ in $(seq 100); do
    grep -q 'listening' "$OUT/sim.stderr" 2>/dev/null && break
    alive "$SIM_PID" || break
    nap 0.1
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
t=\${EPOCHREALTIME/[.,]/}
printf '%s %s\n' "\$((t / 1000))" "\$*" >>$(printf '%q' "$OUT/launches.log")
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
        t=${EPOCHREALTIME/[.,]/}
        echo $((t / 1000)) >"$out/kestrix.start"
        "$@" >"$out/kestrix.stdout" 2>"$out/kestrix.stderr" &
        kp=$!
        echo "$kp" >"$out/kestrix.pid"
        wait "$kp"; rc=$?
        t=${EPOCHREALTIME/[.,]/}
        echo $((t / 1000)) >"$out/kestrix.end"
        echo "$rc" >"$out/kestrix.rc"
    ' lab-wrapper "$OUT" "${WRAPPER[@]}" "$KESTRIX_BIN" {DEVICE_CTL}>&- &
WRAP_PID=$!
bg_pids+=("$WRAP_PID")

for _ in $(seq 100); do
    [[ -s $OUT/kestrix.start ]] && break
    nap 0.05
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

# The lab's own lateness: it could not stage a step in time. Said as such,
# never as the program's fault; a step staged again only notes it.
late() { fail "harness late: $*"; }
late_again() { echo "harness late: $*; staging it again"; }

within_deadline() { (($(now_ms) < DEADLINE)) && running; }

on_display() { in_host env DISPLAY=":$DISPLAY_NUM" "$@"; }

# Reports labcheck's output on stdin: its FAIL lines fail the lab, the rest
# are notes. report WHAT RC.
report() {
    local what=$1 rc=$2 line failed=0
    while IFS= read -r line; do
        if [[ $line == "FAIL: "* ]]; then
            fail "$what: ${line#FAIL: }"
            failed=1
        elif [[ -n $line && $line != ready ]]; then
            echo "  $what: $line"
        fi
    done
    if ((rc != 0 && !failed)); then
        fail "$what: labcheck exited with $rc"
    fi
}

# Runs a labcheck command and reports it.
labcheck() {
    local what=$1 out rc=0
    shift
    out=$("$@") || rc=$?
    report "$what" "$rc" <<<"$out"
}

# The device's log is read often: by the shell alone.
# device_count KIND: how many events of the kind the device logged.
device_count() {
    local kind t n=0
    while read -r kind t _; do
        [[ $kind == "$1" ]] && n=$((n + 1))
    done <"$OUT/device.log"
    echo "$n"
}

# device_event_ms KIND N: the time of the device's N-th event of the kind.
device_event_ms() {
    local kind t n=0
    while read -r kind t _; do
        [[ $kind == "$1" ]] && n=$((n + 1)) && ((n == $2)) && echo "$t" && return
    done <"$OUT/device.log"
    return 0
}

# wait_device_event KIND N: waits for that event; prints its time.
wait_device_event() {
    local t=
    while within_deadline; do
        t=$(device_event_ms "$1" "$2")
        [[ -n $t ]] && break
        nap 0.02
    done
    echo "$t"
}

# Bytes waiting in kestrix's socket on port 5000 (hex 1388), empty if none.
kestrix_queue() {
    # shellcheck disable=SC2016 # awk's own fields
    in_host awk '$2 ~ /:1388$/ { split($5, q, ":"); print q[2]; exit }' /proc/net/udp
}

# Waits until kestrix has read everything sent to it.
wait_read() {
    local q
    while within_deadline; do
        q=$(kestrix_queue)
        [[ -n $q ]] && ((16#$q == 0)) && return 0
        nap 0.02
    done
    return 1
}

# Times kestrix was held with SIGSTOP, as FROM-TO (ms); the stall's own one.
HOLDS=()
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
    HOLDS+=("$HELD_FROM-$HELD_TO")
    echo "$SCENARIO: kestrix stopped for $((HELD_TO - HELD_FROM)) ms"
}

# Screenshots: labcheck grabs the window until it shows the state, and
# keeps the grab as NAME.png. shot_start NAME STATE [--changed] starts it in
# the background and returns once it has made its first grab; shot_end
# waits for it and reports.
SHOT_NAME=
SHOT_PID=
shot_start() {
    local name=$1 state=$2
    shift 2
    SHOT_NAME=$name
    SHOT_PID=
    if ! running; then
        fail "kestrix ended before the '$name' screenshot"
        return 1
    fi
    if ! on_display xwininfo -name Kestrix >"$OUT/$name.xwininfo" 2>>"$OUT/labcheck.log"; then
        fail "no window 'Kestrix' for the '$name' screenshot, see $OUT/labcheck.log"
        return 1
    fi
    nsenter --net="$NETNS_DIR/$NS_HOST" -- env DISPLAY=":$DISPLAY_NUM" QT_QPA_PLATFORM=xcb \
        "$LABCHECK_BIN" shot "$OUT/$name.png" "$OUT/$name.xwininfo" "$state" "$SHOT_TIMEOUT_MS" \
        "$@" >"$OUT/$name.check" 2>>"$OUT/labcheck.log" {DEVICE_CTL}>&- &
    SHOT_PID=$!
    bg_pids+=("$SHOT_PID")
    while ! grep -qsx ready "$OUT/$name.check" && alive "$SHOT_PID"; do
        nap 0.02
    done
}
shot_end() {
    local rc=0 last
    [[ -n $SHOT_PID ]] || return 0
    wait "$SHOT_PID" || rc=$?
    forget "$SHOT_PID"
    SHOT_PID=
    # Closed before it was seen in the state: the lab is to blame if its
    # last grab came before the window could show it.
    last=$(sed -n 's/.*the last at \([0-9]*\).*/\1/p' "$OUT/$SHOT_NAME.check")
    if ((rc == 3)) && [[ -n $SHOT_AFTER && -n $last ]] && ((last < SHOT_AFTER)); then
        late "no grab of the window between +$((SHOT_AFTER - START)) and its close"
        return
    fi
    report "$SHOT_NAME.png" "$rc" <"$OUT/$SHOT_NAME.check"
}
# The time after which the state being waited for can be on screen.
SHOT_AFTER=

# xprop prints the icon's values as numbers, not as a picture.
# shellcheck disable=SC2016 # xprop's own format
ICON_FORMAT='=$0+\n'

# The window, mapped, searching.
SHOWN=
while within_deadline; do
    if on_display xwininfo -name Kestrix 2>/dev/null | grep -q 'Map State: IsViewable'; then
        SHOWN=$(now_ms)
        break
    fi
    nap 0.05
done
if [[ -z $SHOWN ]]; then
    fail "the window 'Kestrix' was never shown"
else
    SHOT_AFTER=$SHOWN
    shot_start searching searching && shot_end
    WINDOW_ID=$(awk '/Window id:/ { print $4; exit }' "$OUT/searching.xwininfo" 2>/dev/null || true)
    if [[ -z $WINDOW_ID ]]; then
        fail "no window id for reading the window's icon"
    elif ! on_display xprop -id "$WINDOW_ID" -notype -f _NET_WM_ICON 32c "$ICON_FORMAT" _NET_WM_ICON \
        >"$OUT/icon.xprop" 2>>"$OUT/labcheck.log"; then
        fail "could not read the window's icon, see $OUT/labcheck.log"
    fi
fi

# stall: kestrix stopped for 1.5 s from 700 ms before a probe is due, as a
# loaded machine might. Timed from a probe the lab sees come; if the lab is
# too late for it (the stop must come before the next probe can be due: a
# coarse timer may fire 150 ms early), it tries again at a later probe.
STALLED_PROBE=
if [[ $SCENARIO == stall ]]; then
    tries=0
    while ((tries < 4)) && [[ -z $STALLED_PROBE ]]; do
        tries=$((tries + 1))
        n=$(device_count probe)
        p=$(wait_device_event probe $((n + 1)))
        if [[ -z $p ]]; then
            fail "stall: no probe $((n + 1)) to time the stall by"
            break
        fi
        seen=$(now_ms)
        if ((seen > p + 2000)); then
            late_again "stall: saw probe $((n + 1)) only $((seen - p)) ms after it came"
            continue
        fi
        sleep_until $((p + 2300))
        stop_kestrix || break
        if ((HELD_FROM > p + 2800 || $(device_count probe) > n + 1)); then
            cont_kestrix
            late_again "stall: kestrix stopped $((HELD_FROM - p)) ms after probe $((n + 1)), too close to the next one"
            continue
        fi
        sleep_until $((p + 3800))
        cont_kestrix
        q=$(wait_device_event probe $((n + 2)))
        if [[ -z $q ]]; then
            fail "stall: no probe after the stall"
            break
        fi
        if ((q < HELD_FROM)); then
            late_again "stall: probe $((n + 2)) came at +$((q - START)), before kestrix was stopped at +$((HELD_FROM - START))"
            continue
        fi
        STALLED_PROBE=$((n + 2))
    done
    if [[ -z $STALLED_PROBE ]] && ((tries == 4)); then
        late "stall: kestrix was not stopped ahead of a probe in $tries tries"
    fi
fi

# The device answers once three probes have come.
[[ -n $(wait_device_event probe 3) ]] || fail "no third probe to answer"

# junk: the window is still searching once kestrix has read the junk and
# painted since.
if [[ $SCENARIO == junk ]] && running; then
    tell_device junk
    if [[ -z $(wait_device_event junk 3) ]]; then
        fail "the device sent no junk"
    elif ! wait_read; then
        fail "kestrix did not read the junk"
    else
        SHOT_AFTER=$(now_ms)
        shot_start junk searching --changed && shot_end
    fi
fi

# The found state is waited for from before the answer.
SHOT_AFTER=
shot_start found found || true
answered=$(now_ms)
if [[ $SCENARIO == stray ]]; then
    # Stopped while both answers and their stray bytes come, kestrix reads
    # them in one go.
    if stop_kestrix; then
        tell_device answer
        [[ -n $(wait_device_event stray 1) ]] || fail "stray: the device sent no first stray byte"
        tell_device answer
        [[ -n $(wait_device_event stray 2) ]] || fail "stray: the device sent no second stray byte"
        cont_kestrix
        answered=$HELD_TO
    fi
else
    tell_device answer
fi
SHOT_AFTER=$answered
DEADLINE=$((answered + EXIT_DEADLINE_MS))
shot_end

while within_deadline; do
    nap 0.05
done
TIMED_OUT=0
if running; then
    TIMED_OUT=$(now_ms)
    kill -TERM "$(cat "$OUT/kestrix.pid")" 2>/dev/null || true
    for _ in $(seq 50); do
        running || break
        nap 0.1
    done
fi
wait "$WRAP_PID" 2>/dev/null || true
forget "$WRAP_PID"

# Let late datagrams (none expected) reach the log, then stop the device.
nap 0.3
kill -TERM "$SIM_PID" 2>/dev/null || true
SIM_RC=0
wait "$SIM_PID" 2>/dev/null || SIM_RC=$?
forget "$SIM_PID"

# --- checks ------------------------------------------------------------
RC=$(cat "$OUT/kestrix.rc" 2>/dev/null || echo "")
END=$(cat "$OUT/kestrix.end" 2>/dev/null || echo "")

if ((TIMED_OUT)); then
    fail "kestrix still running $(((TIMED_OUT - START) / 1000)) s after start, $(((TIMED_OUT - answered) / 1000)) s after the answer was asked for (killed)"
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

# The times the lab held kestrix, for labcheck.
held_args=()
for h in "${HOLDS[@]}"; do
    held_args+=(--held "$h")
done

# Against the send timer's schedule: a stall may make one probe late, the
# ones after it are back on time.
if ((TIMED && ${#probe_times[@]} > 0)); then
    made=()
    [[ -z $SHOWN ]] || made=(--made "$SHOWN") # the window was made by the time it was seen
    labcheck "probe schedule" "$LABCHECK_BIN" schedule "$START" "${probe_times[@]}" "${made[@]}" \
        "${held_args[@]}"
fi

if ((probes_before_answer < 3)); then
    fail "only $probes_before_answer probe(s) before the first answer, expected at least 3"
fi

if ((${#answer_times[@]} == 0)); then
    fail "the device never answered"
else
    if ((${#answer_times[@]} < 2)); then
        fail "the second answer was not sent (kestrix gone before it?)"
    elif [[ -n $END ]] && ((!TIMED_OUT && answer_times[1] > END)); then
        late "the device sent its second answer $((answer_times[1] - answer_times[0])) ms after the first, after kestrix exited"
    fi
    if ((TIMED && !TIMED_OUT)) && [[ -n $END ]]; then
        labcheck "close" "$LABCHECK_BIN" close "${answer_times[0]}" "$END" "${held_args[@]}"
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
        if [[ -n $STALLED_PROBE ]] && ((${#probe_times[@]} < STALLED_PROBE)); then
            fail "no probe $STALLED_PROBE after the stall"
        elif [[ -n $STALLED_PROBE ]] && ((probe_times[STALLED_PROBE - 1] < HELD_TO)); then
            fail "probe $STALLED_PROBE came $((HELD_TO - probe_times[STALLED_PROBE - 1])) ms before the stall ended: it was not held back"
        fi
        ;;
esac

# What the user saw: the screenshots were checked as they were taken.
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
[[ -z $SHOWN ]] || printf '  shown     +%d\n' $((SHOWN - START))
print_times probe "${probe_times[@]}"
print_times junk "${junk_times[@]}"
print_times answer "${answer_times[@]}"
print_times stray "${stray_times[@]}"
for h in "${HOLDS[@]}"; do
    printf '  stopped   +%d..+%d\n' $((${h%-*} - START)) $((${h#*-} - START))
done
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
