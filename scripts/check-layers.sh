#!/usr/bin/env bash
# Fails when a source file includes a header from a higher layer. The layers,
# bottom to top: platform, common, textindex, ingest, library, then rpc, ai and
# vectorengine side by side, then host. The HTTP server, server/, stands on
# common and platform alone and only host includes it.
set -euo pipefail
cd "$(dirname "$0")/.."
declare -A rank=([platform]=0 [common]=1 [textindex]=2 [ingest]=3 [library]=4
                 [rpc]=5 [ai]=5 [vectorengine]=5 [host]=6)
# Layers outside the ladder: the layers each may include, and the layers that
# may include it.
declare -A side_uses=([server]="platform common")
declare -A side_users=([server]="host")
contains() { [[ " $1 " == *" $2 "* ]]; }
status=0
for layer in "${!rank[@]}" "${!side_uses[@]}"; do
  [ -d "$layer" ] || continue
  while IFS= read -r hit; do
    file=${hit%%:*}
    rest=${hit#*:}; line=${rest%%:*}
    target=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"/]+)\/.*/\1/' <<<"${rest#*:}")
    [ "$target" != "$layer" ] || continue
    bad=0
    if [ -n "${side_uses[$layer]+x}" ]; then
      if [ -n "${rank[$target]+x}" ] || [ -n "${side_uses[$target]+x}" ]; then
        contains "${side_uses[$layer]}" "$target" || bad=1
      fi
    elif [ -n "${side_users[$target]+x}" ]; then
      contains "${side_users[$target]}" "$layer" || bad=1
    elif [ -n "${rank[$target]+x}" ]; then
      # Layers of the same rank do not include one another either.
      (( rank[$target] < rank[$layer] )) || bad=1
    fi
    if (( bad )); then
      echo "layers: $file:$line includes $target/ from $layer/" >&2
      status=1
    fi
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"/]+/' "$layer" \
             --include='*.h' --include='*.hpp' --include='*.cpp' --include='*.cc' || true)
done
exit $status
