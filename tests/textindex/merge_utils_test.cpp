/*
 * Checks MergeUtils' sorted union, intersection and difference on hand-worked cases. Repeated
 * values behave like counted multisets: with a = {2,2,2} and b = {2,2}, the union keeps the larger
 * count (three), the intersection keeps the smaller count (two), and the difference keeps 3 − 2 =
 * 1 copy.
 */
#include "textindex/merge_utils.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Ids = std::vector<int32_t>;

TEST(MergeUtils, SortedSetOperations) {
  struct Case {
    Ids a, b, unionAB, intersectAB, differenceAB;
  };
  const Case cases[] = {
      {{1, 3, 5}, {3, 4}, {1, 3, 4, 5}, {3}, {1, 5}},
      {{}, {}, {}, {}, {}},
      {{1, 2}, {}, {1, 2}, {}, {1, 2}},
      {{}, {1, 2}, {1, 2}, {}, {}},
      {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}, {1, 2, 3}, {}},
      {{-5, 0, 7}, {8, 9}, {-5, 0, 7, 8, 9}, {}, {-5, 0, 7}},
      // Each value of b removes at most one equal value of a.
      {{2, 2, 2}, {2, 2}, {2, 2, 2}, {2, 2}, {2}},
  };
  // Each case is run through all three operations, so one table row fixes the expected output of
  // each.
  for (const Case& c : cases) {
    EXPECT_EQ(MergeUtils::union_sorted(c.a, c.b), c.unionAB);
    EXPECT_EQ(MergeUtils::intersect_sorted(c.a, c.b), c.intersectAB);
    EXPECT_EQ(MergeUtils::difference_sorted(c.a, c.b), c.differenceAB);
  }
}

}  // namespace
