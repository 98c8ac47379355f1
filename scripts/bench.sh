#!/usr/bin/env bash
# Runs the benchmarks of BUILD/bin/mk_bench and prints the README's performance table.
# Usage: scripts/bench.sh BUILD [extra benchmark flags]
# Then runs the get-information exchange again pinned to one CPU (when taskset is there) and
# unpinned, and prints its ratio to the bare echo measured alongside it in each run: pinned,
# no cross-CPU wake-up enters the figures; unpinned shows what a loaded machine gives.
# Last, the idle cost of `modemkit-cli watch` (scripts/idle_watch.sh).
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
# The README's performance table, in Markdown: one row per benchmark (a benchmark the table
# does not know yet gets a row under its own name).
python3 - "$OUT" <<'PY'
import json, sys
data = json.load(open(sys.argv[1]))
rows = [b for b in data["benchmarks"] if b.get("aggregate_name", "median") == "median"]
scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
# name: (what, target, figure) with figure "iter" (time per iteration), "item" (per item) or
# "rate" (per item and items per second); None: shown in the exchange rows below instead.
known = {
    "BM_FilteredLogCall": ("log call whose level is filtered out", "< 20 ns", "iter"),
    "BM_DecodeRead64SmallPackets": ("`decode_hci_packet`, per packet, 64 small packets per read, "
                                    "callback registered", "< 300 ns", "item"),
    "BM_AttachResponseDecode": ("decoding an attach response with both containers", "", "iter"),
    "BM_AttachResponseToSlot": ("attach response through the decoder into a PDN slot", "", "iter"),
    "BM_PdnManagerTableEvent": ("one PDN-manager event (PDN table)", "", "iter"),
    "BM_PdnManagerReadyAndAllDown": ("a PDN that becomes ready and goes down again (both "
                                     "notifications)", "", "iter"),
    "BM_StatusInfoTenItems": ("a status-information indication with ten items, each to its "
                              "callback", "", "iter"),
    "BM_DmLogSignalReport": ("one DM log signal report through to its callback", "", "iter"),
    "BM_WritePackets": ("host-to-modem writes", "", "rate"),
    "BM_CmLogFileMode": ("CM log line in file mode, full buffer (appended; the file rewritten "
                         "only when the buffer trims)", "", "iter"),
    "BM_CmLogRewritePerLine": ("CM log line, whole buffer rewritten to the file (baseline)", "",
                               "iter"),
    "BM_SendEventToHandler": ("`SendEvent` to the engine's handler (another thread)", "< 100 µs",
                              "iter"),
    "BM_SeqpacketEcho": None,
    "BM_GetDeviceInformation": None,
    "BM_LoopbackHostToModem": None,
    "BM_LoopbackBothWays": None,
    "BM_DownloadImage": None,
}
def duration(ns):
    if ns >= 1000:
        return f"{ns / 1000:.1f} µs"
    return f"{ns:.1f} ns" if ns < 10 else f"{ns:.0f} ns"
print("| What | Result | Target |")
print("|---|---|---|")
order = {name: i for i, name in enumerate(known)}
for b in sorted(rows, key=lambda b: order.get(b.get("run_name", b["name"]).split("/")[0], 99)):
    name = b.get("run_name", b["name"])
    row = known.get(name.split("/")[0], (name, "", "iter"))
    if row is None:
        continue
    what, target, figure = row
    per_iter = b["real_time"] * scale.get(b.get("time_unit", "ns"), 1.0)
    per_item = 1e9 / b["items_per_second"] if b.get("items_per_second") else per_iter
    if figure == "iter":
        result = duration(per_iter)
    elif figure == "item":
        result = duration(per_item)
    else:
        result = f"{duration(per_item)} per packet, about {b['items_per_second'] / 1e6:.1f} million packets/s"
    print(f"| {what} | {result} | {target} |")
PY

# The CM log in file mode beside rewriting the whole buffer per line, in the same run.
python3 - "$OUT" <<'PY'
import json, sys
rows = {b.get("run_name", b["name"]): b for b in json.load(open(sys.argv[1]))["benchmarks"]
        if b.get("aggregate_name") == "median"}
scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
fast, base = rows.get("BM_CmLogFileMode"), rows.get("BM_CmLogRewritePerLine")
if fast and base:
    f, b = (r["real_time"] * scale.get(r.get("time_unit", "ns"), 1e-9) for r in (fast, base))
    same = "file equals buffer" if fast.get("file_equals_buffer") == 1 else "FILE DIFFERS"
    print(f"| CM log in file mode vs rewriting the buffer per line | {1 / f:,.0f} vs {1 / b:,.0f} "
          f"lines/s: {b / f:,.0f} × faster ({same}) | ≥ 100 × |")
PY

# The loopback test beside a raw SEQPACKET pair moving records of the same size in the same
# run, and the firmware download rate.
python3 - "$OUT" <<'PY'
import json, sys
rows = {b.get("run_name", b["name"]).split("/")[0]: b
        for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("aggregate_name") == "median"}
for name, what, target in (
        ("BM_LoopbackHostToModem", "loopback host to modem through the simulator, "
         "20000 × 1400-byte packets per burst", "≥ 0.8 × raw"),
        ("BM_LoopbackBothWays", "loopback both ways (each packet echoed before the next), "
         "2000 × 1400 bytes", "")):
    b = rows.get(name)
    if b:
        print(f"| {what} | {b['mb_per_s']:,.0f} MB/s = {b['ratio']:.2f} × a raw SEQPACKET pair "
              f"({b['raw_mb_per_s']:,.0f} MB/s) | {target} |")
b = rows.get("BM_DownloadImage")
if b:
    print(f"| firmware download into the simulator's image store (1 MiB, 16384-byte chunks, each "
          f"acknowledged) | {b['bytes_per_second'] / 1e6:.0f} MB/s | |")
PY

# The exchange/echo ratio, pinned and unpinned: median of 3 runs each.
ratio() {
  local what=${*: -1}
  set -- "${@:1:$#-1}"
  "$@" "$BIN" --benchmark_filter='GetDeviceInformation' --benchmark_format=json \
    --benchmark_repetitions=3 --benchmark_report_aggregates_only=true >"$OUT"
  python3 - "$OUT" "$what" <<'PY'
import json, sys
data = json.load(open(sys.argv[1]))
scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}
for b in data["benchmarks"]:
    if b.get("aggregate_name") == "median" and "ratio" in b:
        us = b["real_time"] * scale.get(b["time_unit"], 1.0)
        print(f"{us:.1f} µs = {b['ratio']:.1f} × the {sys.argv[2]} ({b['echo_ns'] / 1e3:.1f} µs)")
PY
}
if command -v taskset >/dev/null; then
  echo "| synchronous get-information exchange through the simulator, pinned to one CPU |" \
    "$(ratio taskset -c 0 'bare SEQPACKET echo') | ≤ 3 × echo |"
fi
echo "| the same, threads free to run on both CPUs | $(ratio env echo) | |"

# From a plugged modem to STATE_CONNECTED through the real engine (median of three plugs),
# beside the floor of the pauses the engine makes on that path and what pacing it to one
# event per 200 ms would add.
if [ -x "$BUILD/bin/mk_bench_engine" ]; then
  "$BUILD/bin/mk_bench_engine" --benchmark_format=json --benchmark_repetitions=3 \
    --benchmark_report_aggregates_only=true >"$OUT" 2>/dev/null || true
  python3 - "$OUT" <<'PY'
import json, sys
try:
    data = json.load(open(sys.argv[1]))
except ValueError:
    data = {"benchmarks": []}
for b in data["benchmarks"]:
    if b.get("aggregate_name") != "median":
        continue
    if b.get("error_occurred"):
        print(f"| plug-in to `STATE_CONNECTED` | not measured: {b.get('error_message', '')} | |")
        continue
    ms = b["real_time"] * {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b.get("time_unit", "ms")]
    floor, events, pacing = b["floor_ms"], b["events"], b["pacing_ms"]
    print(f"| plug-in to `STATE_CONNECTED`, simulator answering at once (from the engine seeing "
          f"the modem) | {ms:,.0f} ms = {ms / floor:.2f} × the floor of mandated pauses "
          f"({floor:,.0f} ms); {events:.0f} events, paced at 200 ms each they would add "
          f"{pacing:,.0f} ms | ≤ 1.1 × floor |")
    print(f"| the same from the plug (the SDK's detection included) | {b['from_plug_ms']:,.0f} ms | |")
PY
fi

# The idle cost of `modemkit-cli watch` with one simulated modem and no traffic (its own
# table in the README).
echo
"$(dirname "$0")/idle_watch.sh" "$BUILD" 20

# The idle cost of `VelmoraCM --headless` with one simulated modem (30 s).
echo
IDLE_PROGRAM=headless "$(dirname "$0")/idle_watch.sh" "$BUILD" 30
