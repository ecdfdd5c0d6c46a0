#!/usr/bin/env bash
# End-to-end run of kestrix against the simulated Vandix device, in a
# private two-host network (two network namespaces joined by a veth pair).
#
#   tests/lab.sh KESTRIX_BIN SIM_BIN OUTDIR
#
# With KESTRIX_LAB_WRAPPER set (e.g. "valgrind --error-exitcode=99 ..."),
# kestrix runs under that command; its timings are then not checked, only
# what it does and its exit code.
# Exit codes: 0 all checks passed, 1 a check failed, 2 usage error,
# 77 skipped (no network namespaces, Xvfb or ImageMagick here).
set -euo pipefail

if [[ $# -ne 3 ]]; then
    echo "usage: $0 KESTRIX_BIN SIM_BIN OUTDIR" >&2
    exit 2
fi

KESTRIX_BIN=$(readlink -f -- "$1")
SIM_BIN=$(readlink -f -- "$2")
OUT=$3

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

skip() {
    echo "SKIP: $*"
    exit 77
}

for f in "$KESTRIX_BIN" "$SIM_BIN"; do
    if [[ ! -x $f ]]; then
        echo "FAIL: not an executable: $f" >&2
        exit 2
    fi
done

[[ $(id -u) -eq 0 ]] || skip "network namespaces need root"
command -v ip >/dev/null || skip "ip (iproute2) not installed"
command -v nsenter >/dev/null || skip "nsenter (util-linux) not installed"
command -v Xvfb >/dev/null || skip "Xvfb not installed"
command -v import >/dev/null || skip "ImageMagick import not installed"
command -v xdpyinfo >/dev/null || skip "xdpyinfo (x11-utils) not installed"

mkdir -p -- "$OUT"
OUT=$(readlink -f -- "$OUT")
rm -f -- "$OUT"/device.log "$OUT"/launches.log "$OUT"/searching.png "$OUT"/found.png \
    "$OUT"/kestrix.stderr "$OUT"/kestrix.stdout "$OUT"/kestrix.start "$OUT"/kestrix.end \
    "$OUT"/kestrix.rc "$OUT"/kestrix.pid "$OUT"/sim.stderr "$OUT"/xvfb.log "$OUT"/import.log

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
    --answer-probe 3 --second-answer-ms 1000 2>"$OUT/sim.stderr" &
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

shot() {
    if ! in_host import -display ":$DISPLAY_NUM" -window root "$OUT/$1" 2>>"$OUT/import.log"; then
        echo "note: screenshot $1 failed, see $OUT/import.log"
    fi
}

sleep_until $((START + 1500))
if running; then
    shot searching.png
else
    echo "note: kestrix ended before the 'searching' screenshot"
fi

first_answer_ms() { awk '$1 == "answer" { print $2; exit }' "$OUT/device.log" 2>/dev/null || true; }

ANSWER1=
while (($(now_ms) < DEADLINE)) && running; do
    ANSWER1=$(first_answer_ms)
    [[ -n $ANSWER1 ]] && break
    sleep 0.05
done
if [[ -n $ANSWER1 ]]; then
    sleep_until $((ANSWER1 + 1000))
    if running; then
        shot found.png
    else
        echo "note: kestrix ended before the 'found' screenshot"
    fi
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
wait "$SIM_PID" 2>/dev/null || true
forget "$SIM_PID"

# --- checks ------------------------------------------------------------
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

RC=$(cat "$OUT/kestrix.rc" 2>/dev/null || echo "")
END=$(cat "$OUT/kestrix.end" 2>/dev/null || echo "")

if ((TIMED_OUT)); then
    fail "kestrix still running $((DEADLINE_MS / 1000)) s after start (killed)"
fi
if [[ $RC != 0 ]]; then
    fail "kestrix exit code is '${RC:-none}', expected 0"
fi

mapfile -t probe_lines < <(awk '$1 == "probe"' "$OUT/device.log")
mapfile -t answer_times < <(awk '$1 == "answer" { print $2 }' "$OUT/device.log")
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
    [[ $dst == "$BCAST_ADDR" || $dst == "-" ]] || fail "probe $i: destination $dst, expected $BCAST_ADDR"
    [[ $size == 5 ]] || fail "probe $i: size $size, expected 5"
    [[ $hex == "$PROBE_HEX" ]] || fail "probe $i: payload $hex, expected $PROBE_HEX"
done

if ((TIMED && ${#probe_times[@]} > 0)); then
    d=$((probe_times[0] - START))
    ((d >= 2000 && d <= 5500)) || fail "first probe $d ms after start, expected 2000..5500 (3000)"
    for ((k = 1; k < ${#probe_times[@]}; k++)); do
        d=$((probe_times[k] - probe_times[k - 1]))
        ((d >= 2400 && d <= 3800)) \
            || fail "probe $((k + 1)) came $d ms after probe $k, expected 2400..3800 (3000)"
    done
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

# --- timeline ----------------------------------------------------------
echo "timeline (ms after kestrix start at $START):"
k=0
for t in "${probe_times[@]}"; do
    k=$((k + 1))
    printf '  probe %-3d +%d\n' "$k" $((t - START))
done
k=0
for t in "${answer_times[@]}"; do
    k=$((k + 1))
    printf '  answer %-2d +%d\n' "$k" $((t - START))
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
