#!/usr/bin/env bash
# Fails when a source file includes a header from a higher layer. The layers,
# bottom to top: platform, common, textindex, ingest, library, then rpc, ai and
# vectorengine side by side, then host.
set -euo pipefail
cd "$(dirname "$0")/.."
declare -A rank=([platform]=0 [common]=1 [textindex]=2 [ingest]=3 [library]=4
                 [rpc]=5 [ai]=5 [vectorengine]=5 [host]=6)
status=0
for layer in "${!rank[@]}"; do
  [ -d "$layer" ] || continue
  while IFS= read -r hit; do
    file=${hit%%:*}
    rest=${hit#*:}; line=${rest%%:*}
    target=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"/]+)\/.*/\1/' <<<"${rest#*:}")
    [ -n "${rank[$target]+x}" ] || continue
    # Layers of the same rank do not include one another either.
    if (( rank[$target] > rank[$layer] )) || { (( rank[$target] == rank[$layer] )) && [ "$target" != "$layer" ]; }; then
      echo "layers: $file:$line includes $target/ from $layer/" >&2
      status=1
    fi
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"/]+/' "$layer" \
             --include='*.h' --include='*.hpp' --include='*.cpp' --include='*.cc' || true)
done
exit $status
