// The cache of decoded columns: found again under its own key only, kept
// within its budget with the least recently used columns leaving first, and
// never holding a column larger than a shard's share.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "textindex/column_cache.h"

namespace {

using velq::ColumnCache;

std::shared_ptr<const PostingColumn> columnOf(int pages, size_t positionBytes = 0) {
  auto column = std::make_shared<PostingColumn>();
  for (int i = 0; i < pages; ++i) column->appendPage(i, std::vector<int32_t>{i % 5});
  column->positionBytes.resize(column->positionBytes.size() + positionBytes);
  return column;
}

TEST(ColumnCache, FindsAColumnOnlyUnderItsOwnerAndTerm) {
  ColumnCache cache(1 << 20);
  const auto column = columnOf(10);
  cache.insert(1, 7, column);
  EXPECT_EQ(cache.find(1, 7), column);
  EXPECT_EQ(cache.find(2, 7), nullptr);
  EXPECT_EQ(cache.find(1, 8), nullptr);
  // A second insert under the same key replaces the first and counts once.
  const auto other = columnOf(20);
  cache.insert(1, 7, other);
  EXPECT_EQ(cache.find(1, 7), other);
  EXPECT_EQ(cache.bytesHeld(), ColumnCache::bytesOf(*other));
  cache.insert(1, 9, nullptr);
  EXPECT_EQ(cache.find(1, 9), nullptr);
}

TEST(ColumnCache, StaysWithinItsBudgetDroppingTheLeastRecentlyUsed) {
  // One shard's share fits a few columns of this size.
  const auto sample = columnOf(100, 4000);
  const uint64_t each = ColumnCache::bytesOf(*sample);
  ColumnCache cache(16 * (3 * each + each / 2));
  std::vector<std::shared_ptr<const PostingColumn>> held;
  for (uint32_t term = 0; term < 400; ++term) {
    held.push_back(columnOf(100, 4000));
    cache.insert(1, term, held.back());
    // Term 0 is read after every insert: it stays the most recent in its shard.
    ASSERT_NE(cache.find(1, 0), nullptr) << term;
    EXPECT_LE(cache.bytesHeld(), 16 * (3 * each + each / 2));
  }
  int kept = 0;
  for (uint32_t term = 0; term < 400; ++term) kept += cache.find(1, term) != nullptr;
  EXPECT_GT(kept, 16);
  EXPECT_LE(kept, 16 * 3);
  // A column larger than a shard's share is not kept.
  ColumnCache small(16 * 1024);
  small.insert(1, 1, columnOf(100, 4000));
  EXPECT_EQ(small.find(1, 1), nullptr);
  EXPECT_EQ(small.bytesHeld(), 0u);
}

TEST(ColumnCache, ACycleOfMoreColumnsThanFitStillFindsAShareOfThem) {
  // Searches repeated in a cycle ask for more columns than the budget holds:
  // least-recently-used alone would find none of them again.
  const uint64_t each = ColumnCache::bytesOf(*columnOf(100, 4000));
  ColumnCache cache(16 * (3 * each + each / 2));
  std::vector<std::shared_ptr<const PostingColumn>> columns;
  for (uint32_t term = 0; term < 200; ++term) columns.push_back(columnOf(100, 4000));
  int found = 0;
  for (int round = 0; round < 6; ++round)
    for (uint32_t term = 0; term < 200; ++term) {
      if (cache.find(1, term) != nullptr) {
        found += round == 5 ? 1 : 0;
        continue;
      }
      cache.insert(1, term, columns[term]);
      EXPECT_LE(cache.bytesHeld(), 16 * (3 * each + each / 2));
    }
  // Each shard's share of the cycle is four times what it holds: without
  // the admission rule not one column would be found again.
  EXPECT_GT(found, 0);
  // A column asked for again and again gets in even when its shard is full.
  for (int attempt = 0; attempt < 8 && cache.find(2, 7) == nullptr; ++attempt)
    cache.insert(2, 7, columnOf(100, 4000));
  EXPECT_NE(cache.find(2, 7), nullptr);
}

TEST(ColumnCache, OwnersAreNeverShared) {
  const uint64_t a = ColumnCache::nextOwner();
  const uint64_t b = ColumnCache::nextOwner();
  EXPECT_NE(a, b);
}

}  // namespace
