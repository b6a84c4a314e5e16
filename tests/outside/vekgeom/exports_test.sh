#!/usr/bin/env bash
# Lists the functions a stand-in library exports and fails on any outside the given prefixes
# (a leaked internal symbol, or a libc name such as strcasecmp taken over).
set -euo pipefail
lib=$1
pattern=$2
bad=$(nm -D --defined-only "$lib" | awk '$2 == "T" || $2 == "W" || $2 == "i" {print $3}' |
      grep -Ev "$pattern" || true)
if [ -n "$bad" ]; then
  echo "unexpected exports in $lib:" >&2
  echo "$bad" >&2
  exit 1
fi
count=$(nm -D --defined-only "$lib" | awk '$2 == "T"' | wc -l)
[ "$count" -gt 0 ] || { echo "no exports in $lib" >&2; exit 1; }
echo "$lib: $count exported functions"
