#!/usr/bin/env bash
# Fails unless the library's dynamic symbol table defines exactly the six
# entry points (nm -D --defined-only): no helper, no inline or template
# instance, no platform function leaks out of it.
set -euo pipefail
lib=$1
expected=$(printf '%s\n' AddDocV2 CreateTableV2 DoSearchV2 InitV2 LoadFromLocalV2 PackResultsV2)
actual=$(nm -D --defined-only "$lib" | awk '{print $NF}' | sort)
if [ "$actual" != "$expected" ]; then
  echo "exports of $lib:" >&2
  diff <(echo "$expected") <(echo "$actual") >&2 || true
  exit 1
fi
# Each of the six is a function (T), not data.
[ "$(nm -D --defined-only "$lib" | awk '$2 == "T"' | wc -l)" -eq 6 ]
echo "exports of $lib: the six entry points only"
