#!/usr/bin/env bash
# Time of a first scan and of a rescan of an unchanged library, through the
# real service: "/init" on a reference manager's storage folder built from
# the PDFs of Debian documentation packages, then "indexStatus" polled
# through "/rpc" until the batch is done. The storage folder holds loose PDFs
# (in a folder whose name is no storage key), item folders with one PDF, item
# folders with two PDFs, and item folders whose PDF has a full-text cache
# file beside it.
#   scripts/bench-rescan.sh [service binary, default build/release/velquarin-agent]
# The library and the service's data root are made under a scratch folder
# (BENCH_DIR, default a new temporary folder), removed at the end unless
# BENCH_KEEP is set.
set -euo pipefail
cd "$(dirname "$0")/.."
binary=${1:-build/release/velquarin-agent}
port=${BENCH_PORT:-19380}

if [[ ! -x $binary ]]; then
  scripts/install-deps.sh
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELQ_TESTS=OFF >/dev/null
  cmake --build build/release --target velquarin-agent
fi
if ! find /usr/share/doc -name '*.pdf' | head -n 1 | grep -q .; then
  scripts/install-deps.sh texlive-latex-base-doc texlive-latex-recommended-doc
fi

scratch=${BENCH_DIR:-$(mktemp -d)}
storage=$scratch/zotero/storage
rm -rf "$scratch/zotero" "$scratch/root"
mkdir -p "$storage/loose-pdfs"

# Distinct files only (packages ship some PDFs twice), in a fixed order.
mapfile -t pdfs < <(find /usr/share/doc -name '*.pdf' -size +8k -print0 | sort -z | xargs -0 sha256sum |
  sort -k1,1 -u | sort -k2 | awk '{print $2}' | head -n 360)
echo "${#pdfs[@]} distinct PDFs"
i=0
next() { pdf=${pdfs[$i]}; i=$((i + 1)); }
key() { printf 'KEY%05d' "$1"; }
for n in $(seq 1 150); do next; cp "$pdf" "$storage/loose-pdfs/$n-$(basename "$pdf")"; done
for n in $(seq 1 150); do next; mkdir -p "$storage/$(key "$n")"; cp "$pdf" "$storage/$(key "$n")/"; done
for n in $(seq 151 170); do
  mkdir -p "$storage/$(key "$n")"
  next; cp "$pdf" "$storage/$(key "$n")/a-$(basename "$pdf")"
  next; cp "$pdf" "$storage/$(key "$n")/b-$(basename "$pdf")"
done
for n in $(seq 171 190); do
  next
  mkdir -p "$storage/$(key "$n")"
  cp "$pdf" "$storage/$(key "$n")/"
  printf 'Cached text of %s\n%s\n' "$(basename "$pdf")" "$(head -c 4000 /dev/urandom | base64 -w 76)" \
    >"$storage/$(key "$n")/.zotero-ft-cache"
done
echo "storage: $(find "$storage" -name '*.pdf' | wc -l) PDFs, $(find "$storage" -name .zotero-ft-cache | wc -l) cache files"

QUILLMERE_ROOT_DIR=$scratch/root QUILLMERE_HTTP_PORT=$port QUILLMERE_INSTANCE_NAME=bench-rescan-$$ \
  "$binary" >"$scratch/service.out" 2>"$scratch/service.err" &
service=$!
trap 'kill $service 2>/dev/null; wait $service 2>/dev/null; [[ -n ${BENCH_KEEP:-} ]] || rm -rf "$scratch"' EXIT

rpc() { curl -s "http://127.0.0.1:$port/rpc" -H 'Content-Type: application/json' -d "$1"; }
status() { rpc '{"jsonrpc":"2.0","id":1,"method":"indexStatus","params":{"source":"zotero"}}'; }
for _ in $(seq 1 100); do status | grep -q '"ready"' && break; sleep 0.2; done

scan() {
  local start end
  start=$(date +%s.%N)
  curl -s "http://127.0.0.1:$port/init" -H 'Content-Type: application/json' \
    -d "{\"zotero_data_dir\":\"$scratch/zotero\"}" >/dev/null
  until status | grep -q '"ready"'; do sleep 0.05; done
  end=$(date +%s.%N)
  echo "$1: $(echo "$end - $start" | bc) s; $(status)"
  grep '^\[Index\] Batch done' "$scratch/service.out" | tail -n 1
}
scan "first scan"
scan "rescan"
scan "rescan"
