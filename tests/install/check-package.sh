#!/bin/sh
# Builds the Debian package with CPack and checks what it holds and depends on.
# Arguments: cpack, the build folder, 1 when tarvex-cli is built, the project's version.
set -eu
cpack=$1 build=$2 cli=$3 version=$4

for tool in "$cpack" dpkg-deb dpkg-shlibdeps; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed: skipped"; exit 77; }
done

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
(cd "$build" && "$cpack" -G DEB -B "$out" >"$out/cpack.log" 2>&1) || { cat "$out/cpack.log"; exit 1; }
deb=$(ls "$out"/*.deb)
dpkg-deb -c "$deb" | awk '{ print $NF }' >"$out/contents"

failed=0
holds() { grep -qx "./usr/$1" "$out/contents" || { echo "FAIL: the package lacks /usr/$1"; failed=1; }; }
holds bin/tarvex
holds share/man/man1/tarvex.1
if [ "$cli" = 1 ]; then holds bin/tarvex-cli; holds share/man/man1/tarvex-cli.1; fi
holds share/applications/tarvex.desktop
holds share/metainfo/org.tarvex.Tarvex.metainfo.xml
holds share/icons/hicolor/scalable/apps/tarvex.svg
holds share/icons/hicolor/48x48/apps/tarvex.png
holds share/tarvex/sample/MARLIX.INI
holds share/doc/tarvex/copyright
holds share/doc/tarvex/changelog.gz

# The description reads as text: no list separator of the build's.
description=$(dpkg-deb -f "$deb" Description)
case $description in
*";"*) echo "FAIL: the description holds a ';': $description"; failed=1 ;;
esac
echo "$description" | grep -q "tarvex-cli" || { echo "FAIL: the description does not name tarvex-cli"; failed=1; }
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || { echo "FAIL: the package's version is not $version"; failed=1; }

# The libraries the executables link, and the platform plugins Qt loads.
depends=$(dpkg-deb -f "$deb" Depends)
for dep in libqt6widgets6 libsqlite3-0 qt6-qpa-plugins; do
    echo "$depends" | grep -q "$dep" || { echo "FAIL: Depends lacks $dep: $depends"; failed=1; }
done

[ "$failed" = 0 ] && echo "$(basename "$deb"): contents and dependencies as expected"
exit "$failed"
