// The process-wide "indexes loaded" latch is set by load_index however the
// loads end. Each case runs in a fresh process (a death-test child), where
// the latch has never been set by another test.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "index_test_util.h"
#include "support/temp_dir.h"
#include "textindex/global_indexes.h"
#include "textindex/inverted_index.h"

namespace {

using velq::test::TempDir;
using velq::test::write_file;

// Exit codes of the child: 0 when every check held, the number of the first
// one that failed otherwise.
[[noreturn]] void load_and_report(const std::string& shared, const std::string& priv) {
  if (velq::indexes_loaded().is_set()) std::_Exit(1);
  bool released = false;
  std::thread waiter([&] { released = velq::indexes_loaded().wait_for(std::chrono::seconds(60)); });
  load_index(shared, priv);
  waiter.join();
  if (!released) std::_Exit(2);
  std::_Exit(0);
}

class IndexesLoaded : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  TempDir dir_;
};

TEST_F(IndexesLoaded, SetAfterLoadingFreshFolders) {
  const std::string shared = (dir_ / "shared").string();
  const std::string priv = (dir_ / "private").string();
  EXPECT_EXIT(load_and_report(shared, priv), ::testing::ExitedWithCode(0), "");
}

TEST_F(IndexesLoaded, SetWhenBothLoadsFail) {
  // A file where each index folder should be: neither index can load.
  write_file(dir_ / "shared", "not a folder");
  write_file(dir_ / "private", "not a folder");
  const std::string shared = (dir_ / "shared").string();
  const std::string priv = (dir_ / "private").string();
  EXPECT_EXIT(load_and_report(shared, priv), ::testing::ExitedWithCode(0), "");
}

// Pages a killed run had written only into its open segment folder come
// back searchable with the load, not at the next realtime seal (which may
// never come when realtime sealing is off).
TEST_F(IndexesLoaded, PagesOfTheOpenFolderAreSearchableOnceLoaded) {
  velq::test::ScopedRealtimeInterval realtimeOff{0};
  const std::string shared = (dir_ / "shared").string();
  const std::string priv = (dir_ / "private").string();
  {
    InvertedIndex writer(32768, 32768, 0, 200000);
    writer.pauseMergeThreadForTest(true);
    writer.load_index(shared);
    velq::test::PageFeeder{writer}.addMany(5);
    ASSERT_TRUE(writer.write_index(shared));
  }
  EXPECT_EXIT(
      {
        load_index(shared, priv);
        std::_Exit(mydocs_text_index().getView().totalPages == 5 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
