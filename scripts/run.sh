#!/usr/bin/env bash
# Shows a whole connection against the modem simulator, inside a private network namespace:
# modem found, its information, online, attached, the address on the modem's link, a ping to
# the gateway through the link, detach and the link cleared; then the connection manager
# connecting on its own, a disconnect and a reconnect; then the events of an unplug and a
# plug as they arrive, for a few seconds. Nothing changes on the host: links live in
# the namespace, and the driver, registry and lock folders are temporary.
#
#   scripts/run.sh BUILD          (make run)
#   MK_RUN_WATCH_SECONDS=N        watch the events for N seconds (default 8); 0: until Ctrl-C
set -uo pipefail

BUILD=${1:-build}
MODEM=021122_334455
WATCH_SECONDS=${MK_RUN_WATCH_SECONDS:-8}

# Bold headings only on a terminal (and not with NO_COLOR set).
if [ -t 1 ] && [ -z "${NO_COLOR:-}" ] && [ "${TERM:-}" != dumb ]; then B=$'\033[1m' N=$'\033[0m'; else B= N=; fi
say() { printf '\n%s== %s%s\n' "$B" "$*" "$N"; }
die() { printf 'run: %s\n' "$*" >&2; exit 1; }
case $WATCH_SECONDS in '' | *[!0-9]*) die "MK_RUN_WATCH_SECONDS must be a number of seconds" ;; esac

if [ "${2:-}" != "--inside" ]; then
    BIN=$(cd "$BUILD/bin" 2>/dev/null && pwd) || die "no $BUILD/bin: build first (make build)"
    for tool in modemsim modemkit-cli netsh VelmoraCM; do
        [ -x "$BIN/$tool" ] || die "$BIN/$tool is missing: build first (make build)"
    done
    command -v unshare >/dev/null || die "unshare is missing (Debian package util-linux)"
    command -v ip >/dev/null || die "ip is missing (Debian package iproute2)"
    command -v ping >/dev/null || die "ping is missing (Debian package iputils-ping)"
    if [ "$(id -u)" -eq 0 ]; then ns=(unshare -n); else ns=(unshare -rn); fi
    if ! why=$("${ns[@]}" true 2>&1); then
        die "cannot make a private network namespace with '${ns[*]}': ${why:-no reason given}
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
export VELMORA_LOG_DIR=$WORK/log
export VELMORA_DNS_FLUSH=0 # the resolver cache is the host's, even in the namespace
mkdir -p "$VELMORA_REGISTRY_DIR" "$VELMORA_LOCK_DIR"
SIM_PID=
CM_PID=
cleanup() {
    exec 7>&- 8>&- 2>/dev/null
    # The connection manager first: it would go on past this script (its end of input does
    # not stop it) and keep the output open.
    if [ -n "$CM_PID" ]; then
        kill "$CM_PID" 2>/dev/null
        wait "$CM_PID" 2>/dev/null
    fi
    if [ -n "$SIM_PID" ]; then
        kill "$SIM_PID" 2>/dev/null
        wait "$SIM_PID" 2>/dev/null
    fi
    rm -rf "$WORK"
}
trap cleanup EXIT
trap ':' INT         # Ctrl-C ends the watch; this script then cleans up
trap 'exit 143' TERM # killed (a time limit): the clean-up still runs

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
# The modem's host link is a TAP link the simulator makes; without one nothing can connect.
echo "show $MODEM" >&7
for _ in $(seq 50); do grep -q "^ok name=$MODEM " "$WORK/sim.out" && break; sleep 0.1; done
if ! grep -q "^ok name=$MODEM .* link=[^ ]" "$WORK/sim.out"; then
    why=$(grep -o 'no host adapter (.*)' "$WORK/modemsim.log" | tail -1)
    die "the simulator could not make the modem's TAP link: ${why:-see the log of the simulator}
  A TAP link needs /dev/net/tun and CAP_NET_ADMIN in the namespace (in a container:
  --device /dev/net/tun --cap-add NET_ADMIN)."
fi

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

say "The connection manager, headless: it connects on its own, then a disconnect and a reconnect"
: >"$WORK/cm.out"
mkfifo "$WORK/cm.in"
VelmoraCM --headless <"$WORK/cm.in" > >(tee "$WORK/cm.out") 2>&1 &
CM_PID=$!
exec 8>"$WORK/cm.in" # its standard input: connect, disconnect, quit
# Waits for the COUNT-th line that says the engine entered STATE (60 s at most).
cm_reaches() {
    for _ in $(seq 600); do
        [ "$(grep -c -- "-> $1\$" "$WORK/cm.out")" -ge "$2" ] && return 0
        sleep 0.1
    done
    die "VelmoraCM did not reach $1"
}
cm_reaches CONNECTED 1
say "VelmoraCM connected by itself: the link $LINK and a ping to the gateway"
ip -4 addr show dev "$LINK"
GATEWAY=$(ip -4 route show default dev "$LINK" | awk '{ print $3; exit }')
step "Ping the gateway $GATEWAY through $LINK" ping -c 1 -W 2 -I "$LINK" "$GATEWAY"
say "disconnect"
echo disconnect >&8
cm_reaches DISCONNECTED 1
if ip -4 addr show dev "$LINK" | grep -q inet; then die "$LINK still has an IPv4 address"; fi
echo "no IPv4 address left on $LINK after the disconnect"
cm_reaches CONNECT_READY 2 # the network found again; no automatic connection after the user's
say "connect"
echo connect >&8
cm_reaches CONNECTED 2
ip -4 addr show dev "$LINK"
echo quit >&8
wait "$CM_PID" || die "VelmoraCM --headless ended with status $?"
CM_PID=
exec 8>&-
sleep 0.2 # the last lines through tee

if [ "$WATCH_SECONDS" -eq 0 ]; then
    say "Watching events (the modem is unplugged and plugged again in a moment); Ctrl-C to stop"
else
    say "Watching events for $WATCH_SECONDS s (the modem is unplugged and plugged again)"
fi
(
    sleep 2 # the watch has found the modem by then
    echo "unplug $MODEM" >&7
    sleep 2
    echo "plug $MODEM" >&7
) &
if [ "$WATCH_SECONDS" -eq 0 ]; then
    modemkit-cli watch
else
    modemkit-cli watch "$WATCH_SECONDS"
fi
status=$?
[ "$status" -eq 0 ] || die "watch ended with status $status"
say "Done; the namespace and its links go with this script"
