#!/usr/bin/env bash
# Literal grep throughput (MB/s of page text scanned) over the library index
# filled with the engine comparison's corpus; builds in Release.
#   scripts/bench-grep.sh [--pages 100000] [--rounds 3] [--work DIR]
set -euo pipefail
cd "$(dirname "$0")/.."

doc_packages=(
  linux-doc-6.1 python3.11-doc perl-doc python-django-doc postgresql-doc-15
  git-doc cmake-doc octave-doc maxima-doc debian-reference-en
  manpages-zh
)
scripts/install-deps.sh libbenchmark-dev libxapian-dev "${doc_packages[@]}"

cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELQ_BENCH=ON -DVELQ_TESTS=OFF >/dev/null
cmake --build build/bench -j "${VELQ_JOBS:-3}" --target velq_grep_bench
exec build/bench/bench/grep/velq_grep_bench --work build/bench/compare "$@"
