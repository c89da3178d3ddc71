#!/usr/bin/env bash
# Indexing throughput of the documents consumer with 1, 2, 4 and 8 PDF worker
# processes, against pdftotext with the same parallelism, over real PDFs from
# a Debian documentation package.
#   scripts/bench-consumer.sh [number of PDFs, default 80]
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-80}

scripts/install-deps.sh poppler-utils texlive-latex-base-doc libbenchmark-dev

docs=/usr/share/doc/texlive-doc/latex
mapfile -t pdfs < <(find "$docs" -name '*.pdf' -size +20k | sort | head -n "$count")
if ((${#pdfs[@]} == 0)); then
  echo "no PDF files under $docs" >&2
  exit 1
fi

cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELQ_BENCH=ON -DVELQ_TESTS=OFF >/dev/null
cmake --build build/bench --target velq_consumer_bench -j3
build/bench/bench/pdf/velq_consumer_bench "${pdfs[@]}"
