#pragma once
// Stands in for the start-up load of the library indexes in a test process
// where it never runs: once the expected readers wait on its latch, the
// shared library index gets one sealed item and the latch is set.

#include <chrono>
#include <string>

#include "ingest/file_indexing.h"
#include "support/wait.h"
#include "textindex/global_indexes.h"
#include "textindex/inverted_index.h"

namespace velq::test {

// False when fewer than waiters readers were waiting within the deadline
// (the load is released all the same, so that no reader hangs).
inline bool release_library_load_with(size_t waiters, const std::string& key, const std::string& text) {
  const bool waited = wait_until([waiters] { return indexes_loaded().waiting() == waiters; }, std::chrono::seconds(20));
  DocumentMeta meta;
  meta.key = key;
  index_file(mydocs_text_index(), "zotero:" + key, std::move(meta), {{1, text}});
  mydocs_text_index().sealPendingPages();
  indexes_loaded().set();
  return waited;
}

}  // namespace velq::test
