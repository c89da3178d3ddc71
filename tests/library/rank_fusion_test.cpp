// Reciprocal rank fusion on small tables of lists.

#include "library/rank_fusion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

// One expected output position: a page id and its fused score.
struct Expected {
  int32_t page;
  double score;
};

// Checks both order and score at each position; EXPECT_DOUBLE_EQ allows rounding differences of a
// few units in the last place.
void expectFused(const std::vector<RankedResult>& fused, const std::vector<Expected>& expected) {
  ASSERT_EQ(fused.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(fused[i].docId, expected[i].page) << "position " << i;
    EXPECT_DOUBLE_EQ(fused[i].score, expected[i].score) << "position " << i;
  }
}

// With k = 60 a page at zero-based position i in a list adds 1/(k+i+1), so first place gives 1/61.
// Page 3 at positions 2 and 1 gets 1/63 + 1/62, about 0.0320, above 1/61, about 0.0164.
TEST(ReciprocalRankFusion, ScoresAddUpAcrossListsAndOrderHighestFirst) {
  struct Case {
    const char* name;
    std::vector<std::vector<int32_t>> lists;
    std::vector<Expected> expected;
  } cases[] = {
      {"first in both lists", {{7, 8}, {7}}, {{7, 2.0 / 61}, {8, 1.0 / 62}}},
      {"first of one list only", {{}, {5, 6, 9}}, {{5, 1.0 / 61}, {6, 1.0 / 62}, {9, 1.0 / 63}}},
      {"a late page of two lists passes an early page of one",
       {{1, 2, 3}, {4, 3}},
       {{3, 1.0 / 63 + 1.0 / 62}, {1, 1.0 / 61}, {4, 1.0 / 61}, {2, 1.0 / 62}}},
      {"a repeat in one list collects both positions", {{4, 4}}, {{4, 1.0 / 61 + 1.0 / 62}}},
      {"no lists", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectFused(reciprocalRankFusion(c.lists, 60), c.expected);
  }
}

// 10 and 20 both score 1/61 and 11 and 21 both 1/62; each tie keeps the order the pages were first
// seen in.
TEST(ReciprocalRankFusion, EqualScoresKeepFirstSeenOrder) {
  auto fused = reciprocalRankFusion({{10, 11}, {20, 21}}, 60);
  ASSERT_EQ(fused.size(), 4u);
  EXPECT_EQ(fused[0].docId, 10);
  EXPECT_EQ(fused[1].docId, 20);
  EXPECT_EQ(fused[2].docId, 11);
  EXPECT_EQ(fused[3].docId, 21);
}

// k at the int32 maximum must still give positive, decreasing scores, and k = -1 makes the first
// denominator zero; only finite scores are required.
TEST(ReciprocalRankFusion, ExtremeConstantsNeitherWrapNorDivideByZero) {
  auto large = reciprocalRankFusion({{1, 2}}, std::numeric_limits<int32_t>::max());
  ASSERT_EQ(large.size(), 2u);
  EXPECT_GT(large[0].score, 0.0);
  EXPECT_GT(large[0].score, large[1].score);
  auto zeroAtFirst = reciprocalRankFusion({{1, 2}}, -1);  // k + 0 + 1 == 0
  ASSERT_EQ(zeroAtFirst.size(), 2u);
  EXPECT_TRUE(std::isfinite(zeroAtFirst[0].score));
  EXPECT_TRUE(std::isfinite(zeroAtFirst[1].score));
}

}  // namespace
