/*
 * Tests the match-set file format. A MatchSetWriter appends one set of page ids per query, and a
 * MatchSetReader yields them back in the same order. compareMatchSets reads two such files side by
 * side and reports only the queries whose sets differ, with the ids found on one side only.
 */
#include "bench/compare/match_sets.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace velq::bench {
namespace {

class MatchSetsTest : public ::testing::Test {
 protected:
  std::filesystem::path file(const std::string& name) {
    // Every call returns a path in the same per-process directory; dirs_ may list that directory
    // more than once, and removing an already removed directory does nothing.
    auto dir = std::filesystem::temp_directory_path() / ("velq_match_sets_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    dirs_.push_back(dir);
    return dir / name;
  }
  void TearDown() override {
    for (const auto& d : dirs_) std::filesystem::remove_all(d);
  }
  void write(const std::filesystem::path& path, const std::vector<std::vector<std::uint32_t>>& sets) {
    MatchSetWriter writer(path);
    for (const auto& s : sets) writer.add(s);
    writer.close();
  }

 private:
  std::vector<std::filesystem::path> dirs_;
};

TEST_F(MatchSetsTest, RoundTripsLargeGapsAndEmptySets) {
  // Covers an empty set, id zero, and gaps up to about four billion, near the top of uint32_t.
  std::vector<std::vector<std::uint32_t>> sets = {{}, {0}, {1, 2, 3}, {5, 300, 70000, 4000000000u}};
  auto path = file("a.bin");
  write(path, sets);
  MatchSetReader reader(path);
  std::vector<std::uint32_t> got;
  for (const auto& want : sets) {
    ASSERT_TRUE(reader.next(got));
    EXPECT_EQ(got, want);
  }
  EXPECT_FALSE(reader.next(got));
}

TEST_F(MatchSetsTest, ReportsOnlyTheDifferingQueriesWithThePagesOnEachSide) {
  auto a = file("a.bin"), b = file("b.bin");
  write(a, {{1, 2, 3}, {4, 5}, {}});
  write(b, {{1, 2, 3}, {5, 6, 7}, {9}});
  // Query 0 is equal on both sides and is left out; query 2 is empty in A and holds one page in B.
  // Asking for four queries when the files hold three throws.
  auto diffs = compareMatchSets(a, b, 3);
  ASSERT_EQ(diffs.size(), 2u);
  EXPECT_EQ(diffs[0].query, 1u);
  EXPECT_EQ(diffs[0].onlyA, (std::vector<std::uint32_t>{4}));
  EXPECT_EQ(diffs[0].onlyB, (std::vector<std::uint32_t>{6, 7}));
  EXPECT_EQ(diffs[1].query, 2u);
  EXPECT_EQ(diffs[1].countB, 1u);
  EXPECT_THROW(compareMatchSets(a, b, 4), std::runtime_error);
}

}  // namespace
}  // namespace velq::bench
