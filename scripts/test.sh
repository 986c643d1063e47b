#!/usr/bin/env bash
# Installs, builds and runs every test (Qt's offscreen platform; no display needed),
# the database tests also against a throwaway PostgreSQL server.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/install-deps.sh
bash scripts/build.sh
if server=$(bash scripts/pg-test-server.sh start); then
    eval "$server"
    # The tests run in build/: the stop names the script from the top folder.
    trap 'bash "$root/scripts/pg-test-server.sh" stop "$TARVEX_TEST_PG_DIR"' EXIT
elif [ "${CI:-}" = true ]; then
    echo "The PostgreSQL test server did not start." >&2
    exit 1
else
    echo "The PostgreSQL test server did not start: its tests are skipped." >&2
fi
cd build
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$(nproc)"
