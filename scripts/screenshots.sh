#!/usr/bin/env bash
# Remakes the README's pictures of the windows (docs/*.png) with the program
# itself, on an offscreen screen of a laboratory's laptop size. Build first.
set -euo pipefail
cd "$(dirname "$0")/.."
config=$(mktemp)
trap 'rm -f "$config"' EXIT
echo '{"screens":[{"name":"s","x":0,"y":0,"width":1366,"height":768,"logicalDpi":96}]}' >"$config"
TARVEX_SCREENSHOT_DIR="$PWD/docs" QT_QPA_PLATFORM="offscreen:configfile=$config" \
    build/tests/test_screenshots --gtest_filter='Screenshots.*'
