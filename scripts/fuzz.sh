#!/usr/bin/env bash
# Runs every fuzz_* binary of BUILD/bin for SECONDS each, starting from a scratch copy of its
# committed seed corpus (the committed one stays small). Fails when any target finds a crash.
# Usage: scripts/fuzz.sh BUILD SECONDS
set -uo pipefail
BUILD=${1:?usage: fuzz.sh BUILD SECONDS}
SECONDS_EACH=${2:?usage: fuzz.sh BUILD SECONDS}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "$BUILD" && pwd)
WORK="$BUILD/fuzz-work"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

shopt -s nullglob
targets=("$BUILD"/bin/fuzz_*)
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz.sh: no fuzz_* binaries in $BUILD/bin (configure with -DMK_FUZZ=ON)" >&2
  exit 1
fi

failed=()
for bin in "${targets[@]}"; do
  [ -x "$bin" ] || continue
  name=$(basename "$bin")
  corpus="$WORK/$name/corpus"
  artifacts="$WORK/$name/artifacts"
  mkdir -p "$corpus" "$artifacts"
  [ -d "$ROOT/fuzz/corpus/$name" ] && cp -n "$ROOT/fuzz/corpus/$name"/* "$corpus"/ 2>/dev/null
  echo "== $name: ${SECONDS_EACH}s, corpus $corpus"
  "$bin" "$corpus" -max_total_time="$SECONDS_EACH" -max_len=4096 -timeout=10 \
    -artifact_prefix="$artifacts/" -print_final_stats=1 >"$WORK/$name/log" 2>&1
  rc=$?
  tail -n 12 "$WORK/$name/log" | grep -E "^(stat::|Done|#)" | tail -n 4
  if [ $rc -ne 0 ]; then
    echo "!! $name failed (exit $rc); log: $WORK/$name/log; artifacts:" >&2
    ls "$artifacts" >&2
    grep -m 20 -E "ERROR|SUMMARY|runtime error" "$WORK/$name/log" >&2
    failed+=("$name")
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz.sh: crashes found in: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz.sh: no crashes"
