#!/bin/sh
# Runs a command in namespaces of its own, so that nothing it sends can reach
# the machine's network and nothing it starts or makes outlives it.
#
# Network: loopback only; with --lan also a link of its own at
# 192.168.178.10/24 whose far end goes nowhere, so that broadcasts to
# 192.168.178.255 come back to local sockets and can be watched.
#
# Processes: a PID namespace whose first process, a small init below, runs
# the command as its child. When the command ends, or this script is killed
# (SIGKILL included, of this script alone or of its process group), every
# process started inside ends with it.
#
# Files: a private /run, so that network namespaces made with "ip netns add"
# are private too, and a private /tmp that shows every top-level entry of the
# outer one (build trees may live there) but X's locks and sockets. What is
# made at the top of /tmp (X locks and sockets, mktemp directories) goes with
# the namespace.
#
# As an ordinary user all this happens in a user namespace of its own, as its
# root. The command learns the network namespace it was given through
# KESTRIX_NETNS and the one it was started from through KESTRIX_OUTER_NETNS;
# the test programs refuse to run unless they find themselves in the former.
set -eu

lan=0
if [ "${1-}" = --lan ]; then
    lan=1
    shift
fi
[ $# -gt 0 ] || { echo "usage: $0 [--lan] command [args...]" >&2; exit 2; }

outer=$(readlink /proc/self/ns/net)
userns=""
[ "$(id -u)" = 0 ] || userns="--user --map-root-user"

# The init, run as PID 1 of the new PID namespace.
# shellcheck disable=SC2016 # the inner shell expands its own variables
init='
set -eu
lan=$1 outer=$2
shift 2

# As PID 1 this shell ignores signals it has no trap for, and so would the
# command: it runs as a child, and what arrives here is passed on.
sig="" child=""
pass() {
    sig=$1 code=$2
    [ -z "$child" ] || kill -s "$1" "$child" 2>/dev/null || :
}
trap "pass TERM 143" TERM
trap "pass INT 130" INT
trap "pass HUP 129" HUP

# -n: no entry in /run/mount, which until covered is the outer one.
mount -n -t tmpfs -o mode=0755 netns-run /run
mkdir /run/outer-tmp
mount -n --rbind /tmp /run/outer-tmp
# Until its entries are back, tools on PATH under /tmp are reached through
# the outer /tmp.
path=$PATH covered=""
IFS=:
for d in $PATH; do
    case $d in /tmp | /tmp/*) d=/run/outer-tmp${d#/tmp} ;; esac
    covered=${covered:+$covered:}$d
done
unset IFS
PATH=$covered
mount -n -t tmpfs -o mode=1777 netns-run /tmp
for e in /run/outer-tmp/* /run/outer-tmp/.[!.]* /run/outer-tmp/..?*; do
    name=${e##*/}
    case $name in
    .X*-lock | .X11-unix | .ICE-unix | .XIM-unix | .font-unix) continue ;;
    esac
    if [ -L "$e" ]; then
        ln -s "$(readlink "$e")" "/tmp/$name"
    elif [ -d "$e" ]; then
        mkdir "/tmp/$name"
        mount -n --rbind "$e" "/tmp/$name" 2>/dev/null || rmdir "/tmp/$name"
    elif [ -e "$e" ]; then
        : >"/tmp/$name"
        mount -n --rbind "$e" "/tmp/$name" 2>/dev/null || rm -f "/tmp/$name"
    fi
done
PATH=$path
# The working directory may lie in the /tmp just covered.
cd "$(pwd -P)" 2>/dev/null || :

ip link set lo up
if [ "$lan" = 1 ]; then
    ip link add lan0 type veth peer name lan1
    ip addr add 192.168.178.10/24 broadcast 192.168.178.255 dev lan0
    ip link set lan1 up
    ip link set lan0 up
fi
KESTRIX_NETNS=$(readlink /proc/self/ns/net)
KESTRIX_OUTER_NETNS=$outer
export KESTRIX_NETNS KESTRIX_OUTER_NETNS

# Told to end before the command started: it is not started.
[ -z "$sig" ] || exit "$code"
# A background job would ignore INT and QUIT; the command gets them back.
exec 3<&0
env --default-signal=INT,QUIT -- "$@" <&3 3<&- &
child=$!
exec 3<&-
while :; do
    sig="" rc=0
    wait "$child" || rc=$?
    [ -n "$sig" ] || break
done
exit "$rc"
'

# unshare ignores TERM and INT while it waits for the init, so this shell
# stays in front to pass them on. Killed, it takes unshare along (death
# signal), unshare the init (--kill-child), and the init everything else.
# As a background job unshare would ignore INT and QUIT: env undoes that.
exec 3<&0
# shellcheck disable=SC2086
env --default-signal=INT,QUIT -- setpriv --pdeathsig KILL -- \
    unshare $userns --net --mount --pid --fork --mount-proc --kill-child -- \
    sh -c "$init" netns-run "$lan" "$outer" "$@" <&3 3<&- &
top=$!
exec 3<&-

# forward SIGNAL NUMBER: passes a signal on to the init. Until the init
# traps it (and so before the command starts) unshare is killed instead: as
# PID 1 the init would ignore it.
# shellcheck disable=SC2317 # run from the traps
forward() {
    pid1=$(awk '{ print $1 }' "/proc/$top/task/$top/children" 2>/dev/null || :)
    caught=$(awk '$1 == "SigCgt:" { print $2 }' "/proc/${pid1:-0}/status" 2>/dev/null || :)
    if [ -n "$caught" ] && [ $((0x$caught >> ($2 - 1) & 1)) = 1 ]; then
        kill -s "$1" "$pid1" 2>/dev/null || :
    else
        kill -KILL "$top" 2>/dev/null || :
    fi
}
trap 'sig=1; forward TERM 15' TERM
trap 'sig=1; forward INT 2' INT
trap 'sig=1; forward HUP 1' HUP
while :; do
    sig="" rc=0
    wait "$top" || rc=$?
    [ -n "$sig" ] || break
done
exit "$rc"
