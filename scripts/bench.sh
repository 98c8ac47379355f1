#!/usr/bin/env bash
# Runs the benchmarks of BUILD/bin/mk_bench and prints a short table.
# Usage: scripts/bench.sh BUILD [extra benchmark flags]
# Then runs the get-information exchange again pinned to one CPU (when taskset is there) and
# unpinned, and prints its ratio to the bare echo measured alongside it in each run: pinned,
# no cross-CPU wake-up enters the figures; unpinned shows what a loaded machine gives.
set -euo pipefail
BUILD=${1:?usage: bench.sh BUILD}
shift
BIN="$BUILD/bin/mk_bench"
if [ ! -x "$BIN" ]; then
  echo "bench.sh: $BIN not built (configure with -DMK_BENCH=ON, Release)" >&2
  exit 1
fi
OUT=$(mktemp)
trap 'rm -f "$OUT"' EXIT
"$BIN" --benchmark_format=json --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
  "$@" >"$OUT"
python3 - "$OUT" <<'PY'
import json, sys
data = json.load(open(sys.argv[1]))
rows = [b for b in data["benchmarks"] if b.get("aggregate_name", "median") == "median"]
scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
print(f"{'benchmark (median of 3)':<48} {'real/iter':>12} {'cpu/iter':>12} {'cpu/item':>10}")
for b in rows:
    name = b.get("run_name", b["name"])
    k = scale.get(b.get("time_unit", "ns"), 1.0)
    per_item = ""
    if b.get("items_per_second"):
        per_item = f"{1e9 / b['items_per_second']:.1f} ns"
    print(f"{name:<48} {b['real_time'] * k:>9.1f} ns {b['cpu_time'] * k:>9.1f} ns {per_item:>10}")
PY

# The exchange/echo ratio, pinned and unpinned: median of 3 runs each.
ratio() {
  "$@" "$BIN" --benchmark_filter='GetDeviceInformation' --benchmark_format=json \
    --benchmark_repetitions=3 --benchmark_report_aggregates_only=true >"$OUT"
  python3 - "$OUT" <<'PY'
import json, sys
data = json.load(open(sys.argv[1]))
for b in data["benchmarks"]:
    if b.get("aggregate_name") == "median" and "ratio" in b:
        print(f"exchange {b['real_time']:.0f} {b['time_unit']}, echo {b['echo_ns'] / 1e3:.2f} us, "
              f"ratio {b['ratio']:.2f}")
PY
}
if command -v taskset >/dev/null; then
  echo "get-information vs echo, pinned to CPU 0:  $(ratio taskset -c 0)"
fi
echo "get-information vs echo, unpinned:         $(ratio env)"
