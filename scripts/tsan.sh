#!/usr/bin/env bash
# Builds the index engine's concurrency tests with ThreadSanitizer into
# build/tsan and runs them: background seals and flushes, merges under
# concurrent readers, the process-wide indexes, and the kill -9 crash test
# (whose child runs under ThreadSanitizer too). An argument replaces the
# GoogleTest name filter of the index tests. Then the vector engine library's
# adders-and-searchers test and its crash test, library and child built with
# ThreadSanitizer as well (VELQ_TSAN_VECTOR_FILTER replaces their filter).
set -euo pipefail
cd "$(dirname "$0")/.."
filter=${1:-'InvertedIndex.Readers*:QuietIndex.*:IndexBackground.*:BackgroundSeal.*:TokenizeAhead.*:AddDocuments.*:SealedSegment.ColumnsFromASource*:SealedSegment.ASourceThatFails*:GlobalIndexes.*:IndexCrash.*'}
jobs=$(nproc)
scripts/install-deps.sh test
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELQ_TSAN=ON >/dev/null
cmake --build build/tsan -j "$jobs" --target velq_textindex_tests velq_vectorengine_tests
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
build/tsan/tests/velq_textindex_tests --gtest_filter="$filter"
# Its crash child starts slowly under ThreadSanitizer: fewer kills.
VELQ_CRASH_KILLS=${VELQ_CRASH_KILLS:-20} \
  build/tsan/tests/velq_vectorengine_tests --gtest_filter="${VELQ_TSAN_VECTOR_FILTER:-KvornConcurrency.*:KvornCrash.*}"
