#!/usr/bin/env bash
# One command for the engine comparison (our engine, SQLite FTS5, Xapian):
# installs what it needs from Debian (Xapian, Google Benchmark and the
# documentation packages the corpus is made of), builds in Release, builds
# the corpus cache once (build/bench/compare/corpus.bin), runs every size and
# prints the report, which is also written to build/bench/compare/report.md.
#
# Arguments go to the benchmark, for instance a shorter run:
#   scripts/bench.sh --sizes 10000,50000
# The exit status is non-zero when an engine failed or the engines' match
# sets differ in the shared-tokenisation mode.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh bench

cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELQ_BENCH=ON -DVELQ_TESTS=OFF >/dev/null
cmake --build build/bench --target velq_compare_bench
exec build/bench/bench/compare/velq_compare_bench run --work build/bench/compare "$@"
