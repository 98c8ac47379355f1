#!/usr/bin/env bash
# make test: every stage runs even when an earlier one fails; then one summary line per stage
# and the closing "N passed, N failed" line. Exits non-zero when any stage failed.
#
#   scripts/test.sh MAKE [MAKE ARGUMENTS...]
set -uo pipefail
make_cmd=("$@")
stages=(test-unit:plain test-san:asan+ubsan test-tsan:tsan)
# Bold headings only on a terminal (and not with NO_COLOR set).
if [ -t 1 ] && [ -z "${NO_COLOR:-}" ] && [ "${TERM:-}" != dumb ]; then B=$'\033[1m' N=$'\033[0m'; else B= N=; fi
logs=$(mktemp -d "${TMPDIR:-/tmp}/modemkit-test.XXXXXX")
trap 'rm -rf "$logs"' EXIT

summaries=()
total_passed=0
total_failed=0
any_failed=0
for stage in "${stages[@]}"; do
    target=${stage%%:*} name=${stage#*:}
    printf '\n%s== %s (make %s)%s\n' "$B" "$name" "$target" "$N"
    "${make_cmd[@]}" --no-print-directory "$target" 2>&1 | tee "$logs/$target.log"
    status=${PIPESTATUS[0]}
    # ctest's own count: "N% tests passed, F tests failed out of T"
    counts=$(sed -n 's/.*tests passed, \([0-9]*\) tests\{0,1\} failed out of \([0-9]*\).*/\1 \2/p' \
        "$logs/$target.log" | tail -1)
    skipped=$(grep -c '(Skipped)$' "$logs/$target.log")
    if [ -n "$counts" ]; then
        read -r failed total <<<"$counts"
        passed=$((total - failed - skipped))
        line="$name: $passed passed, $failed failed"
        [ "$skipped" -gt 0 ] && line+=", $skipped skipped"
        [ "$status" -ne 0 ] && [ "$failed" -eq 0 ] && failed=1 && line+=" (make ended with status $status)"
    else
        # It never got to run its tests: a set-up or build failure counts as one failure.
        passed=0 failed=1
        line="$name: did not run its tests (make ended with status $status)"
    fi
    [ "$status" -ne 0 ] && any_failed=1
    summaries+=("$line")
    total_passed=$((total_passed + passed))
    total_failed=$((total_failed + failed))
done

printf '\n%s== Summary%s\n' "$B" "$N"
printf '%s\n' "${summaries[@]}"
echo "$total_passed passed, $total_failed failed"
exit "$any_failed"
