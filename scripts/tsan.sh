#!/usr/bin/env bash
# Builds the concurrency tests with ThreadSanitizer into build/tsan and runs
# them, each program with its own GoogleTest name filter (an environment
# variable of the same name replaces it):
#   VELQ_TSAN_INDEX_FILTER   the index engine: background seals and flushes,
#                            merges under concurrent readers, the
#                            process-wide indexes and the kill -9 crash test
#                            (its child runs under ThreadSanitizer too);
#   VELQ_TSAN_INGEST_FILTER  ingestion: batches over PDF worker processes,
#                            worker slots, the PDF job and parsed-PDF
#                            queues, first-page reads and their copies;
#   VELQ_TSAN_LIBRARY_FILTER the group store and its cache of readings;
#   VELQ_TSAN_SERVER_FILTER  the HTTP server: connections, the body budget
#                            and its waits;
#   VELQ_TSAN_VECTOR_FILTER  the vector engine library's adders and
#                            searchers and its crash test (library and child
#                            built with ThreadSanitizer as well).
# VELQ_TSAN_REPEAT runs each program's tests that many times (default 1).
# The tests that only check single-threaded rules stay in the main run.
set -euo pipefail
cd "$(dirname "$0")/.."
index_filter=${VELQ_TSAN_INDEX_FILTER:-'InvertedIndex.Readers*:QuietIndex.*:IndexBackground.*:BackgroundSeal.*:TokenizeAhead.*:AddDocuments.*:SealedSegment.ColumnsFromASource*:SealedSegment.ASourceThatFails*:GlobalIndexes.*:IndexCrash.*'}
# Not the worker memory bound: ThreadSanitizer's shadow memory does not fit
# in a worker's address-space limit.
ingest_filter=${VELQ_TSAN_INGEST_FILTER:-'DocsConsumer.*:FirstPageFill.*:FirstPageCopiesTest.*:FirstPageCache.*:ParsedPdfQueue.*:PdfJobQueue.*:PdfWorkerSlots.*:PdfWorkerParent.*:GroupItemIndexing.*:DocsQueue.*-DocsConsumer.AWorkerPastItsMemoryBoundCostsOnlyItsPdf'}
library_filter=${VELQ_TSAN_LIBRARY_FILTER:-'GroupStoreCacheRoom.*:GroupStoreCacheTest.*:GroupStoreTest.Concurrent*:GroupStoreTest.OneReadingServes*'}
server_filter=${VELQ_TSAN_SERVER_FILTER:-'BodyBudget.*:HttpBodyBudget.*:HttpServer.*:RequestGate.*'}
repeat=${VELQ_TSAN_REPEAT:-1}
jobs=$(nproc)
scripts/install-deps.sh test
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELQ_TSAN=ON >/dev/null
cmake --build build/tsan -j "$jobs" --target velq_textindex_tests velq_vectorengine_tests \
  velq_ingest_tests velq_library_tests velq_server_tests
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
run() {
  local program=$1 filter=$2
  echo "== $program ($filter)"
  "build/tsan/tests/$program" --gtest_filter="$filter" --gtest_repeat="$repeat" --gtest_brief=1
}
run velq_textindex_tests "$index_filter"
run velq_ingest_tests "$ingest_filter"
run velq_library_tests "$library_filter"
run velq_server_tests "$server_filter"
# Its crash child starts slowly under ThreadSanitizer: fewer kills.
VELQ_CRASH_KILLS=${VELQ_CRASH_KILLS:-20} run velq_vectorengine_tests "${VELQ_TSAN_VECTOR_FILTER:-KvornConcurrency.*:KvornCrash.*}"
