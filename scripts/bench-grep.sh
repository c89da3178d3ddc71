#!/usr/bin/env bash
# Literal grep throughput (MB/s of page text scanned) over the library index
# filled with the engine comparison's corpus; builds in Release.
#   scripts/bench-grep.sh [--pages 100000] [--rounds 3] [--work DIR]
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh bench

cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELQ_BENCH=ON -DVELQ_TESTS=OFF >/dev/null
cmake --build build/bench -j "${VELQ_JOBS:-3}" --target velq_grep_bench
exec build/bench/bench/grep/velq_grep_bench --work build/bench/compare "$@"
