#!/usr/bin/env bash
# The names libvekras.so exports against the calls its public header declares: the same set,
# nothing of the channel, codecs or stream engine built into it.
set -euo pipefail
lib=$1
header=$2
exported=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort -u)
declared=$(grep -o 'VEK_EXPORT [^(]*(' "$header" | sed -E 's/.*[ *]([A-Za-z_0-9]+)\($/\1/' | sort -u)
if [ "$exported" != "$declared" ]; then
  echo "exports of $lib differ from $header:" >&2
  diff <(echo "$declared") <(echo "$exported") >&2 || true
  exit 1
fi
echo "$lib: $(echo "$exported" | wc -l) exported names"
