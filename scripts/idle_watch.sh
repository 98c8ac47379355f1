#!/usr/bin/env bash
# Idle cost of `modemkit-cli watch` (or, with IDLE_PROGRAM=headless, of `VelmoraCM
# --headless`): one simulated modem present, no traffic. Prints, as a Markdown table, the CPU
# time the program used as a share of one core, and its wake-ups per second (the voluntary
# context switches of all its threads, from /proc), over SECONDS (default 20).
# Runs inside a private network namespace, so that the modem's TAP link exists and its
# receive thread runs as it would with a real modem; nothing changes on the host.
#
#   scripts/idle_watch.sh BUILD [SECONDS]
set -euo pipefail
BUILD=${1:?usage: idle_watch.sh BUILD [SECONDS]}
WINDOW=${2:-20}
MODEM=021122_334455

if [ "${3:-}" != "--inside" ]; then
  BIN=$(cd "$BUILD/bin" 2>/dev/null && pwd) || { echo "idle_watch: no $BUILD/bin" >&2; exit 1; }
  if [ "$(id -u)" -eq 0 ]; then ns=(unshare -n); else ns=(unshare -rn); fi
  if ! "${ns[@]}" true 2>/dev/null; then
    echo "idle_watch: cannot make a private network namespace (${ns[*]}); skipped" >&2
    exit 0
  fi
  exec "${ns[@]}" bash "$0" "$BIN" "$WINDOW" --inside
fi

BIN=$BUILD
ip link set lo up 2>/dev/null || true
WORK=$(mktemp -d "${TMPDIR:-/tmp}/modemkit-idle.XXXXXX")
export KVXLTE_DIR=$WORK/kvxlte VELMORA_REGISTRY_DIR=$WORK/registry VELMORA_LOCK_DIR=$WORK/lock
mkdir -p "$VELMORA_REGISTRY_DIR" "$VELMORA_LOCK_DIR"
SIM=
CLI=
cleanup() {
  for p in $CLI $SIM; do
    kill "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  rm -rf "$WORK"
}
trap cleanup EXIT

"$BIN/modemsim" --quiet --no-ctl -c "plug $MODEM" </dev/null >"$WORK/sim.out" 2>&1 &
SIM=$!
for _ in $(seq 100); do grep -q '^ready' "$WORK/sim.out" && break; sleep 0.1; done
grep -q '^ready' "$WORK/sim.out" || { echo "idle_watch: the simulator did not start" >&2; exit 1; }

if [ "${IDLE_PROGRAM:-watch}" = headless ]; then
  export VELMORA_LOG_DIR=$WORK/log
  "$BIN/VelmoraCM" --headless --log </dev/null >"$WORK/watch.out" 2>&1 &
  SEEN=' -> CONNECTED' LABEL='`VelmoraCM --headless`' TARGET='< 0.5 %' WAKE_TARGET=''
else
  "$BIN/modemkit-cli" watch </dev/null >"$WORK/watch.out" 2>&1 &
  SEEN='modem inserted' LABEL='`modemkit-cli watch`' TARGET='< 0.1 %' WAKE_TARGET='≤ 3'
fi
CLI=$!
for _ in $(seq 200); do grep -q "$SEEN" "$WORK/watch.out" && break; sleep 0.1; done
grep -q "$SEEN" "$WORK/watch.out" || { echo "idle_watch: no modem seen" >&2; exit 1; }
sleep 2 # the modem's threads settle into their waits

python3 - "$CLI" "$WINDOW" "$LABEL" "$TARGET" "$WAKE_TARGET" <<'PY'
import os, sys, time
pid, window, label, target, wake_target = (sys.argv[1], float(sys.argv[2]), sys.argv[3],
                                           sys.argv[4], sys.argv[5])

def sample():
    run_ns = switches = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                run_ns += int(f.read().split()[0])
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                for line in f:
                    if line.startswith("voluntary_ctxt_switches:"):
                        switches += int(line.split()[1])
        except FileNotFoundError:
            pass  # a thread that ended between the listing and the read
    return time.monotonic(), run_ns, switches

t0, cpu0, sw0 = sample()
time.sleep(window)
t1, cpu1, sw1 = sample()
span = t1 - t0
threads = len(os.listdir(f"/proc/{pid}/task"))
print(f"| {label}, one modem, idle {span:.0f} s ({threads} threads) | Result | Target |")
print("|---|---|---|")
print(f"| CPU time, share of one core | {100.0 * (cpu1 - cpu0) / 1e9 / span:.3f} % | {target} |")
print(f"| wake-ups per second | {(sw1 - sw0) / span:.2f} | {wake_target} |")
PY
