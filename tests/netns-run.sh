#!/bin/sh
# Runs a command in a network namespace of its own, so that nothing it sends
# can reach the machine's network. The namespace holds loopback only; with
# --lan it also holds a link of its own at 192.168.178.10/24 whose far end
# goes nowhere, so that broadcasts to 192.168.178.255 come back to local
# sockets and can be watched.
#
# The command learns the namespace it was given through KESTRIX_NETNS and the
# one it was started from through KESTRIX_OUTER_NETNS; the test programs
# refuse to run unless they find themselves in the former.
set -eu

lan=0
if [ "${1-}" = --lan ]; then
    lan=1
    shift
fi
[ $# -gt 0 ] || { echo "usage: $0 [--lan] command [args...]" >&2; exit 2; }

outer=$(readlink /proc/self/ns/net)
as_root=""
[ "$(id -u)" = 0 ] || as_root=--map-root-user

# shellcheck disable=SC2016 # the inner shell expands its own variables
exec unshare --net $as_root -- sh -c '
    set -eu
    lan=$1 outer=$2
    shift 2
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
    exec "$@"
' netns-run "$lan" "$outer" "$@"
