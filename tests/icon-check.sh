#!/bin/sh
# Checks the program icon: one 48x48 image at 8 bits per pixel with a
# 256-entry colour table, and a resource script that compiles it into the
# icon group IDI_ICON1 with that image alone.
set -eu
resources=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

listing=$(icotool -l "$resources/kestrix.ico")
echo "$listing"
[ "$(printf '%s\n' "$listing" | wc -l)" = 1 ] || fail "the icon holds more than one image"
[ "$listing" = "--icon --index=1 --width=48 --height=48 --bit-depth=8 --palette-size=256" ] ||
    fail "not one 48x48 image at 8 bits per pixel with 256 colours"

# windres preprocesses with the host's cpp; no MinGW compiler is needed.
(cd "$resources" && i686-w64-mingw32-windres --preprocessor=cpp kestrix.rc -O coff -o "$work/res.o")
i686-w64-mingw32-windres -J coff -i "$work/res.o" -O rc >"$work/res.rc"
grep -q '^"IDI_ICON1" 14 /\* RT_GROUP_ICON \*/' "$work/res.rc" || fail "no icon group IDI_ICON1"
grep -q 'Has 1 elements' "$work/res.rc" || fail "the icon group holds more than one image"
grep -q '"\\060\\060\\000\\000", 1, 8,' "$work/res.rc" || fail "the group's image is not 48x48x8"
[ "$(grep -c 'RT_ICON \*/' "$work/res.rc")" = 1 ] || fail "more than one icon image"
[ "$(grep -c 'RT_GROUP_ICON \*/' "$work/res.rc")" = 1 ] || fail "more than one icon group"
echo "icon and resource script OK"
