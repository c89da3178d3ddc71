#!/usr/bin/env bash
# The vector engine benchmark: builds in Release and runs DoSearchV2 top 10
# against a plain brute-force scan at 10k, 100k and 300k rows of 768-d
# vectors on one thread, with the addition and load rates. About 3 GB of
# memory and 1 GB of disk (under TMPDIR) at 300k rows.
#   scripts/bench-kvorn.sh [--sizes 10000,100000] [--queries 25] [--work DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh libbenchmark-dev
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELQ_BENCH=ON -DVELQ_TESTS=OFF >/dev/null
cmake --build build/bench -j "${VELQ_JOBS:-3}" --target velq_kvorn_bench
exec build/bench/bench/kvorn/velq_kvorn_bench "$@"
