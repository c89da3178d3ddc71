// The ingest tests index into the process-wide indexes, and many of them
// count what a batch finds new. Run again in the same process
// (--gtest_repeat, as the ThreadSanitizer runs do to shake out rare
// interleavings), each pass starts from empty indexes, or the second would
// find every file already indexed.

#include <gtest/gtest.h>

#include "textindex/global_indexes.h"

namespace {

class FreshIndexesEachPass : public ::testing::EmptyTestEventListener {
  void OnTestIterationStart(const ::testing::UnitTest&, int iteration) override {
    if (iteration > 0) velq::replace_global_indexes_for_test();
  }
};

const bool registered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new FreshIndexesEachPass);
  return true;
}();

}  // namespace
