#!/usr/bin/env bash
# A throwaway PostgreSQL server for the tests, in a temporary folder, reached
# only through a Unix socket in that folder (no TCP port is opened).
#
#   pg-test-server.sh start [DIR]  initdb + start; prints the export lines
#                                  (eval "$(pg-test-server.sh start)")
#   pg-test-server.sh env DIR      prints the export lines again
#   pg-test-server.sh halt DIR     stops it at once, as a crash would
#   pg-test-server.sh resume DIR   starts a halted server again
#   pg-test-server.sh stop DIR     stops it and removes DIR
#
# As root the server runs as the "postgres" user (initdb refuses root).
# TARVEX_TEST_PG is the libpq connection string of the database made for the
# tests; TARVEX_TEST_PG_DIR the folder.
set -euo pipefail

pg_bin() {
    if [ -n "${TARVEX_PG_BIN:-}" ]; then echo "$TARVEX_PG_BIN"; return; fi
    local found
    found=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
    if [ -z "$found" ] && command -v pg_ctl >/dev/null; then found=$(dirname "$(command -v pg_ctl)"); fi
    [ -n "$found" ] || { echo "pg-test-server: no PostgreSQL server found (install postgresql)" >&2; exit 1; }
    echo "$found"
}

owner() {
    if [ "$(id -u)" -eq 0 ]; then echo postgres; else id -un; fi
}

as_owner() {
    if [ "$(id -u)" -eq 0 ]; then
        # cd: the postgres user may not be allowed into the caller's folder.
        (cd / && runuser -u postgres -- "$@")
    else
        "$@"
    fi
}

print_env() {
    local dir=$1
    echo "export TARVEX_TEST_PG='host=$dir port=5432 dbname=tarvex_test user=$(owner)'"
    echo "export TARVEX_TEST_PG_DIR='$dir'"
}

start_server() {
    local dir=$1 bin=$2
    as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
        -o "-c listen_addresses='' -k $dir -p 5432 -c fsync=off -c max_connections=200" start >/dev/null
}

cmd=${1:-}
dir=${2:-}
case "$cmd" in
start)
    bin=$(pg_bin)
    if [ -z "$dir" ]; then dir=$(mktemp -d /tmp/tarvex-pg-XXXXXX); else mkdir -p "$dir"; fi
    # A server that does not start leaves nothing behind.
    trap 'status=$?; if [ $status -ne 0 ]; then rm -rf "$dir"; fi' EXIT
    chmod 700 "$dir"
    if [ "$(id -u)" -eq 0 ]; then chown postgres: "$dir"; fi
    # Socket paths are limited to about 100 bytes.
    if [ ${#dir} -gt 80 ]; then echo "pg-test-server: folder name too long for a socket: $dir" >&2; exit 1; fi
    if ! as_owner "$bin/initdb" -D "$dir/data" -A trust -E UTF8 --locale=C.UTF-8 --no-sync >"$dir/initdb.log" 2>&1; then
        cat "$dir/initdb.log" >&2
        exit 1
    fi
    if ! start_server "$dir" "$bin"; then
        cat "$dir/server.log" >&2 || true
        exit 1
    fi
    as_owner "$bin/createdb" -h "$dir" -p 5432 -U "$(owner)" tarvex_test
    print_env "$dir"
    ;;
env)
    [ -n "$dir" ] || { echo "usage: $0 env DIR" >&2; exit 2; }
    print_env "$dir"
    ;;
halt)
    [ -n "$dir" ] || { echo "usage: $0 halt DIR" >&2; exit 2; }
    as_owner "$(pg_bin)/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null
    ;;
resume)
    [ -n "$dir" ] || { echo "usage: $0 resume DIR" >&2; exit 2; }
    start_server "$dir" "$(pg_bin)"
    ;;
stop)
    [ -n "$dir" ] || { echo "usage: $0 stop DIR" >&2; exit 2; }
    if [ -f "$dir/data/postmaster.pid" ]; then
        as_owner "$(pg_bin)/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null || true
    fi
    rm -rf "$dir"
    ;;
*)
    echo "usage: $0 start [DIR] | env DIR | halt DIR | resume DIR | stop DIR" >&2
    exit 2
    ;;
esac
