#!/bin/sh
# Installs the build into a temporary prefix and checks what a desktop needs:
# the executables, a valid desktop entry and metainfo, the icon in every size,
# and the sample the program sets a program directory up from; the metainfo
# and /usr/share/doc/tarvex name the current release.
# Arguments: cmake, the build folder, 1 when tarvex-cli is built, the icon
# sizes, the project's version, the release date.
set -eu
cmake=$1 build=$2 cli=$3 sizes=$(echo "$4" | tr ';' ' ') version=$5 released=$6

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

# The metainfo names both programs and the current release.
for binary in tarvex tarvex-cli; do
    grep -q "<binary>$binary</binary>" "$prefix/$metainfo" || fail "$metainfo does not provide $binary"
done
grep -q "<release version=\"$version\" date=\"$released\"" "$prefix/$metainfo" \
    || fail "$metainfo does not name release $version of $released"
for feature in charts charges tarvex-cli; do
    grep -q "<li>.*$feature" "$prefix/$metainfo" || fail "$metainfo does not mention $feature"
done

# Debian's documentation folder: the copyright in its machine-readable form,
# the changelog in Debian's format, compressed without a time stamp.
doc=share/doc/tarvex
present "$doc/copyright"
present "$doc/changelog.gz"
head -n1 "$prefix/$doc/copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
    || fail "$doc/copyright is not in the machine-readable format"
if [ -s "$prefix/$doc/changelog.gz" ]; then
    gzip -t "$prefix/$doc/changelog.gz" || fail "$doc/changelog.gz is not gzip"
    [ "$(od -An -tu1 -j4 -N4 "$prefix/$doc/changelog.gz" | tr -d ' ')" = 0000 ] \
        || fail "$doc/changelog.gz carries a time stamp"
    changes=$(gzip -dc "$prefix/$doc/changelog.gz")
    echo "$changes" | head -n1 | grep -q "^tarvex ($version) [a-z]*; urgency=[a-z]*\$" \
        || fail "the changelog does not start with release $version: $(echo "$changes" | head -n1)"
    when=$(echo "$changes" | sed -n 's/^ -- .* <[^>]*>  \(.*\)$/\1/p' | head -n1)
    [ -n "$when" ] && [ "$(date -u -d "$when" +%F)" = "$released" ] \
        || fail "the changelog's trailer line does not date release $released: '$when'"
    if command -v dpkg-parsechangelog >/dev/null; then
        tmp=$(mktemp)
        echo "$changes" >"$tmp"
        [ "$(dpkg-parsechangelog -l "$tmp" -S Version)" = "$version" ] || fail "dpkg-parsechangelog rejects the changelog"
        rm -f "$tmp"
    fi
fi

present share/tarvex/sample/MARLIX.INI
# Every file of the sample is installed as it is.
source_dir=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
for f in "$source_dir"/sample/*; do
    copy="share/tarvex/sample/$(basename "$f")"
    cmp -s "$f" "$prefix/$copy" || fail "$copy is missing or differs from the sample"
done

[ "$failed" = 0 ] && echo "install tree complete and valid"
exit "$failed"
