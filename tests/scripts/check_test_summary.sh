#!/usr/bin/env bash
# scripts/test.sh (make test) runs every stage even when one fails, sums up each, and fails
# when any stage failed. Its stages are played here by a fake make.
set -euo pipefail
script=$(cd "$(dirname "$0")/../../scripts" && pwd)/test.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/mk-summary.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The fake make: test-unit passes with one skipped test, test-san has two failures,
# test-tsan does not build.
cat >"$work/make" <<'FAKE'
#!/usr/bin/env bash
for a in "$@"; do target=$a; done
case $target in
test-unit) echo "100% tests passed, 0 tests failed out of 12"
           echo "  7 - install_outside_program (Skipped)"; exit 0 ;;
test-san)  echo "80% tests passed, 2 tests failed out of 10"; exit 2 ;;
test-tsan) echo "ninja: build stopped: subcommand failed."; exit 2 ;;
esac
FAKE
chmod +x "$work/make"

status=0
out=$("$script" "$work/make" JOBS=1) || status=$?
summary=$(sed -n '/== Summary/,$p' <<<"$out" | tail -n +2)
expected="plain: 11 passed, 0 failed, 1 skipped
asan+ubsan: 8 passed, 2 failed
tsan: did not run its tests (make ended with status 2)
19 passed, 3 failed"
if [ "$status" -eq 0 ] || [ "$summary" != "$expected" ]; then
    echo "status $status, summary:"; echo "$summary"; exit 1
fi
if grep -q $'\033' <<<"$out"; then echo "escape sequences through a pipe"; exit 1; fi
# Every stage ran although the second failed.
for stage in test-unit test-san test-tsan; do
    grep -q "make $stage" <<<"$out" || { echo "stage $stage did not run"; exit 1; }
done

# All green: status 0.
cat >"$work/make" <<'FAKE'
#!/usr/bin/env bash
echo "100% tests passed, 0 tests failed out of 3"
FAKE
out=$("$script" "$work/make") || { echo "a green run failed"; exit 1; }
[ "$(tail -1 <<<"$out")" = "9 passed, 0 failed" ] || { echo "$out"; exit 1; }
echo ok
