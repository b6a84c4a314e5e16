#!/usr/bin/env bash
# Lists what the server library exports: C names of the system's families only, never a
# C++ (mangled) name; every name of vekorasrvr_exports.txt beside this script is exported,
# and those after its "local:" line are not.
set -euo pipefail
lib=$1
list=${2:-$(dirname "$0")/vekorasrvr_exports.txt}
exports=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort)
echo "$exports"
bad=$(echo "$exports" | grep -E '^_Z' || true)
[ -z "$bad" ] || { echo "C++ names exported:"; echo "$bad"; exit 1; }
wanted=$(grep -v -E '^[[:space:]]*(#|$)' "$list" | sed -n '/^local:$/q;p' | sort -u)
hidden=$(grep -v -E '^[[:space:]]*(#|$)' "$list" | sed -n '/^local:$/,$p' | sed 1d | sort -u)
[ -n "$wanted" ] || { echo "no names in $list"; exit 1; }
missing=$(comm -23 <(echo "$wanted") <(echo "$exports"))
[ -z "$missing" ] || { echo "missing exports:"; echo "$missing"; exit 1; }
leaked=$(comm -12 <(echo "$hidden") <(echo "$exports"))
[ -z "$leaked" ] || { echo "exported:"; echo "$leaked"; exit 1; }
echo "exports ok: $(echo "$wanted" | wc -l) names"
