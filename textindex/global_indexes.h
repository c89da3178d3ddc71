#pragma once
// The two process-wide document indexes: the library (`mydocs_text_index`)
// and the private library (`mydocs_private_text_index`), each with the
// service's flush interval (180000 ms) and its own flusher and merge
// threads.
//
// Each is created on first use, so that a process that never touches them
// (the "--pdf-worker" mode) starts no index thread. The service calls
// velq::start_global_indexes at start-up, before it listens, so that both
// exist with their threads running before the first request.

#include <string>

#include "common/ready_latch.h"

class InvertedIndex;

InvertedIndex& mydocs_text_index();
InvertedIndex& mydocs_private_text_index();
// One of the two: the private library's index or the shared one.
InvertedIndex& library_text_index(bool isPrivate);

// Loads the private index from privateDir (its result is not used), then the
// library index from sharedDir, and returns the latter's result. Sets
// velq::indexes_loaded() when it ends, whether the loads succeeded, failed or
// threw.
bool load_index(const std::string& sharedDir, const std::string& privateDir);

// Files indexed by both indexes: their unique-file counters summed, read
// without a lock.
int get_total_docs();

namespace velq {

// Creates both indexes (their threads start) and points the library index at
// its vector table, "<dataRoot>/vectors/default/VelquarinGeneral", which a
// load clears together with an index directory of another version.
void start_global_indexes(const std::string& dataRoot);

// Set once load_index has finished with both indexes, successfully or not, so
// that indexing and pushes can wait for the stored pages before they add
// theirs. A failed load still sets it (the indexes then hold whatever was
// loaded, possibly nothing): waiters must never hang because a load failed. A start-up
// that never calls load_index (it failed before) must set it itself.
ReadyLatch& indexes_loaded();

// For test programs that run their tests more than once in one process:
// every later call of the two functions above returns a new, empty index.
// Only between tests, with no ingestion running.
void replace_global_indexes_for_test();

}  // namespace velq
