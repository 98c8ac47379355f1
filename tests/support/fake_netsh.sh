#!/usr/bin/env bash
# A netsh that only records: appends its arguments as one Windows-style command line
# (each argument quoted only when it must be, as the connection manager's command-line
# splitting reads it back) to the file named by $MK_NETSH_LOG, and exits 0.
# $MK_NETSH_SLEEP, when set, is a number of seconds to stay alive before exiting (for tests
# of waiting for netsh).
set -u
if [ -z "${MK_NETSH_LOG:-}" ]; then
  echo "fake netsh: MK_NETSH_LOG is not set" >&2
  exit 2
fi

quote() {
  local s=$1 out='"' c i slashes=0
  if [ -n "$s" ] && [[ $s != *[[:space:]\"]* ]]; then
    printf '%s' "$s"
    return
  fi
  for ((i = 0; i < ${#s}; i++)); do
    c=${s:i:1}
    if [ "$c" = '\' ]; then
      slashes=$((slashes + 1))
      continue
    fi
    if [ "$c" = '"' ]; then
      slashes=$((2 * slashes + 1))
    fi
    while [ $slashes -gt 0 ]; do out+='\'; slashes=$((slashes - 1)); done
    out+=$c
  done
  slashes=$((2 * slashes))
  while [ $slashes -gt 0 ]; do out+='\'; slashes=$((slashes - 1)); done
  printf '%s"' "$out"
}

line=''
for arg in "$@"; do
  [ -n "$line" ] && line+=' '
  line+=$(quote "$arg")
done
# One write per line, so that lines of netsh runs at the same time do not mix.
printf '%s\n' "$line" >> "$MK_NETSH_LOG"
if [ -n "${MK_NETSH_SLEEP:-}" ]; then
  sleep "$MK_NETSH_SLEEP"
fi
exit 0
