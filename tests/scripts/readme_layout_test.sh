#!/usr/bin/env bash
# The Layout of README.md names only folders and files that exist: every indented line of
# its block starts with a path of the checkout.
set -euo pipefail
root=$1
block=$(sed -n '/^## Layout$/,/^## /p' "$root/README.md" | grep -E '^    [^ ]' || true)
[ -n "$block" ] || { echo "no Layout block in README.md"; exit 1; }
missing=0
while read -r folder _; do
  if [ ! -e "$root/$folder" ]; then echo "README.md names $folder, which does not exist"; missing=1; fi
done <<< "$block"
[ "$missing" = 0 ] || exit 1
echo "layout ok: $(echo "$block" | wc -l) folders"
