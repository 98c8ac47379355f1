#!/usr/bin/env bash
# Shows a whole connection against the modem simulator, inside a private network namespace:
# modem found, its information, online, attached, the address on the modem's link, a ping to
# the gateway through the link, detach and the link cleared; then every callback as it
# arrives until Ctrl-C. Nothing changes on the host: links live in the namespace, and the
# driver, registry and lock folders are temporary.
#
#   scripts/run.sh BUILD          (make run)
#   MK_RUN_WATCH_SECONDS=N        stop watching after N seconds instead of waiting for Ctrl-C
set -uo pipefail

BUILD=${1:-build}
MODEM=021122_334455

say() { printf '\n\033[1m== %s\033[0m\n' "$*"; }
die() { printf 'run: %s\n' "$*" >&2; exit 1; }

if [ "${2:-}" != "--inside" ]; then
    BIN=$(cd "$BUILD/bin" 2>/dev/null && pwd) || die "no $BUILD/bin: build first (make build)"
    for tool in modemsim modemkit-cli netsh; do
        [ -x "$BIN/$tool" ] || die "$BIN/$tool is missing: build first (make build)"
    done
    command -v unshare >/dev/null || die "unshare is missing (Debian package util-linux)"
    command -v ip >/dev/null || die "ip is missing (Debian package iproute2)"
    command -v ping >/dev/null || die "ping is missing (Debian package iputils-ping)"
    if [ "$(id -u)" -eq 0 ]; then ns=(unshare -n); else ns=(unshare -rn); fi
    if ! "${ns[@]}" true 2>/dev/null; then
        die "cannot make a private network namespace with '${ns[*]}'.
  As a normal user this needs unprivileged user namespaces
  (sysctl kernel.unprivileged_userns_clone=1, and user.max_user_namespaces > 0);
  otherwise run as root (sudo make run). In a container it needs CAP_SYS_ADMIN."
    fi
    exec "${ns[@]}" bash "$0" "$BIN" --inside
fi

# ---- Inside the namespace ----------------------------------------------------------------
BIN=$1
export PATH="$BIN:$PATH" # our netsh, before any other
WORK=$(mktemp -d "${TMPDIR:-/tmp}/modemkit-run.XXXXXX")
export KVXLTE_DIR=$WORK/kvxlte VELMORA_REGISTRY_DIR=$WORK/registry VELMORA_LOCK_DIR=$WORK/lock
export VELMORA_DNS_FLUSH=0 # the resolver cache is the host's, even in the namespace
mkdir -p "$VELMORA_REGISTRY_DIR" "$VELMORA_LOCK_DIR"
SIM_PID=
cleanup() {
    exec 7>&- 2>/dev/null
    if [ -n "$SIM_PID" ]; then
        kill "$SIM_PID" 2>/dev/null
        wait "$SIM_PID" 2>/dev/null
    fi
    rm -rf "$WORK"
}
trap cleanup EXIT
trap ':' INT # Ctrl-C ends the watch; this script then cleans up

cli() { modemkit-cli -t 10 "$@"; }
step() {
    say "$1"
    shift
    "$@" || die "'$*' failed"
}

ip link set lo up
# The simulator reads control commands from a FIFO this script keeps open.
mkfifo "$WORK/sim.ctl"
modemsim --quiet --log "$WORK/modemsim.log" -c "plug $MODEM" <"$WORK/sim.ctl" >"$WORK/sim.out" 2>&1 &
SIM_PID=$!
exec 7>"$WORK/sim.ctl"
for _ in $(seq 50); do grep -q '^ready' "$WORK/sim.out" && break; sleep 0.1; done
grep -q '^ready' "$WORK/sim.out" || { cat "$WORK/sim.out" >&2; die "the simulator did not start"; }
echo "modem simulator running in namespace, driver folder $KVXLTE_DIR"

step "Modems found" cli list
LINK=$(cli list | awk 'NR == 1 { print $3 }')
step "Device information and versions" cli info
step "Online" cli online
step "Attach, wait for the interface, configure the link" cli connect
say "The modem's link $LINK"
ip addr show dev "$LINK"
ip route show dev "$LINK"
GATEWAY=$(ip -4 route show default dev "$LINK" | awk '{ print $3; exit }')
[ -n "$GATEWAY" ] || die "no default route on $LINK"
step "Ping the gateway $GATEWAY through $LINK" ping -c 1 -W 2 -I "$LINK" "$GATEWAY"
step "Detach" cli detach
say "The link after detach"
ip addr show dev "$LINK"
if ip -4 addr show dev "$LINK" | grep -q inet; then die "$LINK still has an IPv4 address"; fi
echo "no IPv4 address left on $LINK"

say "Watching callbacks (the modem is unplugged and plugged again in a moment); Ctrl-C to stop"
(
    sleep 2
    echo "unplug $MODEM" >&7
    sleep 3
    echo "plug $MODEM" >&7
) &
if [ -n "${MK_RUN_WATCH_SECONDS:-}" ]; then
    modemkit-cli -t 10 watch &
    WATCH=$!
    sleep "$MK_RUN_WATCH_SECONDS"
    kill -INT "$WATCH"
    wait "$WATCH"
else
    modemkit-cli -t 10 watch
fi
status=$?
[ "$status" -eq 0 ] || die "watch ended with status $status"
say "Done; the namespace and its links go with this script"
