#!/usr/bin/env bash
# The shared library exports the LAPI_ functions and the documented helpers, nothing else.
set -euo pipefail
lib="$1"
allowed='^(LAPI_[A-Za-z0-9_]+|get_time_sec|get_time_string|ipv4_ntoa|ipv6_ntoa|ipv4_gateway_and_mask|ipv4_address_valid|ipv6_address_valid|H2L|L2H|H4L|L4H|H8L|L8H)$'
exports=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort -u)
bad=$(grep -Ev "$allowed" <<<"$exports" || true)
if [ -n "$bad" ]; then
  echo "unexpected exports in $lib:"; echo "$bad"; exit 1
fi
for required in LAPI_LTEAPIOpen LAPI_Initialize LAPI_DeInitialize LAPI_LTEAPIClose \
    LAPI_RegisterCallbackResponse LAPI_UnRegisterCallbackResponse LAPI_AllCallbackUnRegister \
    LAPI_GetDeviceList LAPI_SetLogConfig LAPI_GetLogConfig LAPI_Printf get_time_sec \
    get_time_string ipv4_ntoa ipv6_ntoa ipv4_gateway_and_mask ipv4_address_valid \
    ipv6_address_valid H2L L2H H4L L4H H8L L8H; do
  grep -qx "$required" <<<"$exports" || { echo "missing export: $required"; exit 1; }
done
if grep -qx gettimeofday <<<"$exports"; then echo "gettimeofday must come from the C library"; exit 1; fi
echo "$(wc -l <<<"$exports") exports, all expected"
