#!/bin/sh
# Installs what building, running and testing Kestrix need on Debian 12.
# Usage: scripts/deps.sh run|test
set -eu
run_packages="cmake make g++ qtbase5-dev qtbase5-dev-tools fonts-liberation2 xdg-utils"
test_packages="$run_packages xvfb xauth x11-utils icoutils binutils-mingw-w64-i686
    iproute2 util-linux clang libclang-rt-14-dev valgrind"
case "${1-}" in
    run) packages=$run_packages ;;
    test) packages=$test_packages ;;
    *) echo "usage: $0 run|test" >&2; exit 2 ;;
esac

missing=""
for p in $packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
done
[ -n "$missing" ] || exit 0

sudo=""
[ "$(id -u)" = 0 ] || sudo=sudo
$sudo apt-get update
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends $missing
