// Which start-up loads a reader of a source waits for, and what it is told
// when a load has not ended within the wait.

#include "library/start_up_load.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "library/obsidian_vault.h"
#include "textindex/global_indexes.h"

namespace {

using namespace std::chrono_literals;

// The message of the IndexStillLoading a zero wait throws, or "loaded".
std::string outcome(const std::string& source) {
  try {
    velq::wait_for_source_load(source, 0ms);
  } catch (const velq::IndexStillLoading& e) {
    return e.what();
  }
  return "loaded";
}

TEST(StartUpLoadOfASource, EachSourceWaitsForTheIndexesItReads) {
  // The process-wide latches: this process's loads have not ended.
  if (velq::indexes_loaded().is_set() || velq::vault_index_loaded().is_set())
    GTEST_SKIP() << "needs a process of its own (ctest runs each test alone)";
  const std::string library = "the library index is still loading; ask again in a moment";
  const std::string vault = "the vault index is still loading; ask again in a moment";
  struct Case {
    const char* source;
    std::string whileBothLoad;
    std::string onceTheLibraryLoaded;
  } cases[] = {
      {"zotero", library, "loaded"},
      {"mydocs-private", library, "loaded"},
      {"zotero-group:7", library, "loaded"},  // group pages live in the library index
      {"obsidian", vault, vault},
      {"all", library, vault},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.source), c.whileBothLoad) << c.source;
  velq::indexes_loaded().set();
  for (const Case& c : cases) EXPECT_EQ(outcome(c.source), c.onceTheLibraryLoaded) << c.source;
  velq::vault_index_loaded().set();
  for (const Case& c : cases) EXPECT_EQ(outcome(c.source), "loaded") << c.source;
}

}  // namespace
