#!/usr/bin/env bash
# make run's script against this build: it shows the connection, watches for the seconds
# MK_RUN_WATCH_SECONDS gives, and ends by itself with status 0.
#
#   check_run.sh BUILD_DIR
set -uo pipefail
build=$1
script=$(cd "$(dirname "$0")/../../scripts" && pwd)/run.sh
if ! unshare -n true 2>/dev/null && ! unshare -rn true 2>/dev/null; then
    echo "skipped: cannot make a private network namespace"
    exit 77
fi
out=$(MK_RUN_WATCH_SECONDS=7 timeout 240 "$script" "$build" </dev/null 2>&1)
status=$?
fail() { echo "$out"; echo "FAIL: $*"; exit 1; }
[ "$status" -eq 0 ] || fail "run ended with status $status"
for expected in "== Modems found" "firmware revision" "gateway" "1 received" \
    "no IPv4 address left on" "watching for 7 s" "[1] modem removed" "stopped" "== Done" \
    "VelmoraCM connected by itself" "connected: address 192.168.7.9" \
    "no IPv4 address left on lte0 after the disconnect" "quit: shutting down"; do
    grep -qF -- "$expected" <<<"$out" || fail "no '$expected' in the output"
done
if grep -q $'\033' <<<"$out"; then fail "escape sequences through a pipe"; fi
[ "$(grep -c -- '-> CONNECTED$' <<<"$out")" -eq 2 ] || fail "not connected twice"
# Found, removed, found again.
[ "$(grep -c 'modem inserted' <<<"$out")" -eq 2 ] || fail "not two insertions while watching"
[ "$(grep -c 'modem removed' <<<"$out")" -eq 1 ] || fail "not one removal while watching"

# A bad MK_RUN_WATCH_SECONDS is refused before anything starts.
out=$(MK_RUN_WATCH_SECONDS=soon "$script" "$build" 2>&1)
[ $? -ne 0 ] && grep -q "MK_RUN_WATCH_SECONDS must be a number" <<<"$out" || fail "bad value taken"
echo ok
