#!/usr/bin/env bash
# PDF page-text throughput: our extraction against pdftotext, both on one
# thread, over real PDFs from a Debian documentation package.
#   scripts/bench-pdf.sh [number of PDFs, default 40]
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-40}

# poppler-utils gives pdftotext; texlive-latex-base-doc ships the LaTeX
# manuals as PDF files; the bench programs build against Google Benchmark.
scripts/install-deps.sh poppler-utils texlive-latex-base-doc libbenchmark-dev

docs=/usr/share/doc/texlive-doc/latex
mapfile -t pdfs < <(find "$docs" -name '*.pdf' -size +20k | sort | head -n "$count")
if ((${#pdfs[@]} == 0)); then
  echo "no PDF files under $docs" >&2
  exit 1
fi

cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELQ_BENCH=ON -DVELQ_TESTS=OFF >/dev/null
cmake --build build/bench --target velq_pdf_bench -j3
build/bench/bench/pdf/velq_pdf_bench "${pdfs[@]}" 2>/dev/null
