#!/usr/bin/env bash
# Runs the benchmarks of BUILD/bin/mk_bench and prints a short table.
# Usage: scripts/bench.sh BUILD [extra benchmark flags]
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
