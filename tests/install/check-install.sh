#!/bin/sh
# Installs the build into a temporary prefix and checks what a desktop needs:
# the executables, a valid desktop entry and metainfo, the icon in every size,
# and the sample the program sets a program directory up from.
# Arguments: cmake, the build folder, 1 when tarvex-cli is built, the icon sizes.
set -eu
cmake=$1 build=$2 cli=$3 sizes=$(echo "$4" | tr ';' ' ')

for tool in desktop-file-validate appstreamcli; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed: skipped"; exit 77; }
done

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build" --prefix "$prefix" >/dev/null

failed=0
fail() { echo "FAIL: $*"; failed=1; }
executable() { [ -f "$prefix/$1" ] && [ -x "$prefix/$1" ] || fail "$1 is not an installed executable"; }
present() { [ -s "$prefix/$1" ] || fail "$1 is missing"; }
# A PNG's width and height, from its header.
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{ printf "%dx%d", $3 * 256 + $4, $7 * 256 + $8 }'; }

executable bin/tarvex
present share/man/man1/tarvex.1
if [ "$cli" = 1 ]; then executable bin/tarvex-cli; present share/man/man1/tarvex-cli.1; fi

entry=share/applications/tarvex.desktop
metainfo=share/metainfo/org.tarvex.Tarvex.metainfo.xml
present "$entry"
present "$metainfo"
desktop-file-validate "$prefix/$entry" || fail "desktop-file-validate rejects $entry"
appstreamcli validate --no-net "$prefix/$metainfo" || fail "appstreamcli rejects $metainfo"

# The entry starts the installed executable and names the installed icon.
exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$prefix/$entry")
icon_name=$(sed -n 's/^Icon=//p' "$prefix/$entry")
executable "bin/$exec_name"
present "share/icons/hicolor/scalable/apps/$icon_name.svg"
for size in $sizes; do
    png="share/icons/hicolor/${size}x${size}/apps/$icon_name.png"
    present "$png"
    if [ -s "$prefix/$png" ]; then
        actual=$(png_size "$prefix/$png")
        [ "$actual" = "${size}x${size}" ] || fail "$png is $actual"
    fi
done
grep -q "<launchable type=\"desktop-id\">tarvex.desktop</launchable>" "$prefix/$metainfo" \
    || fail "$metainfo does not launch tarvex.desktop"

present share/tarvex/sample/MARLIX.INI
# Every file of the sample is installed as it is.
source_dir=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
for f in "$source_dir"/sample/*; do
    copy="share/tarvex/sample/$(basename "$f")"
    cmp -s "$f" "$prefix/$copy" || fail "$copy is missing or differs from the sample"
done

[ "$failed" = 0 ] && echo "install tree complete and valid"
exit "$failed"
