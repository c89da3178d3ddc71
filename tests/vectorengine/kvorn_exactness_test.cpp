// The engine's answers held against a plain scan (double accumulation, full
// stable sort) over seeded vectors: totals, ids, order and scores, for both
// metrics, several windows and top n values, with duplicated rows whose ties
// must come out in insertion order.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>

#include "kvorn_test_util.h"
#include "support/temp_dir.h"

namespace {

using namespace velq::test::kv;
using velq::test::TempDir;

constexpr double kScoreTolerance = 1e-5;
constexpr double kSlack = 1e-6;  // the engine's documented window tolerance

struct Window {
  const char* metric;
  double min;
  double max;
};

// Every 7th row is a copy of the row before it, so that equal scores occur.
std::vector<std::vector<float>> rows_with_duplicates(std::mt19937& random, size_t count, size_t dimension) {
  auto rows = random_vectors(random, count, dimension, true);
  for (size_t i = 7; i < rows.size(); i += 7) rows[i] = rows[i - 1];
  return rows;
}

// Checks one answer against the plain scan's scores.
void expect_matches_plain_scan(const Answer& got, const std::vector<double>& scores, const Window& w, int32_t topn) {
  const bool higher_first = std::string(w.metric) == "InnerProduct";
  const double low = w.min - kSlack;
  const double high = w.max + kSlack;
  std::vector<uint32_t> in_window;
  size_t near_edge = 0;  // scores so close to an edge that rounding may put them either side
  for (uint32_t r = 0; r < scores.size(); ++r) {
    if (scores[r] >= low && scores[r] <= high) in_window.push_back(r);
    if (std::abs(scores[r] - low) < kScoreTolerance || std::abs(scores[r] - high) < kScoreTolerance) ++near_edge;
  }
  std::stable_sort(in_window.begin(), in_window.end(), [&](uint32_t a, uint32_t b) {
    return higher_first ? scores[a] > scores[b] : scores[a] < scores[b];
  });
  ASSERT_EQ(got.rc, 0);
  EXPECT_LE(std::abs(got.total - static_cast<int64_t>(in_window.size())), static_cast<int64_t>(near_edge))
      << "total " << got.total << ", plain scan " << in_window.size();
  const size_t expected_hits = topn <= 0 ? 0 : std::min<size_t>(static_cast<size_t>(topn), got.total);
  ASSERT_EQ(got.hits.size(), expected_hits);
  std::vector<bool> seen(scores.size());
  for (size_t i = 0; i < got.hits.size(); ++i) {
    const uint32_t id = static_cast<uint32_t>(std::stoll(got.hits[i].get("_id")));
    ASSERT_LT(id, scores.size());
    EXPECT_FALSE(seen[id]) << "row " << id << " twice";
    seen[id] = true;
    EXPECT_NEAR(got.hits[i].score, scores[id], kScoreTolerance) << "row " << id;
    if (i >= in_window.size()) continue;
    // The same row, or one the plain scan scores the same within rounding.
    if (id != in_window[i])
      EXPECT_NEAR(scores[id], scores[in_window[i]], kScoreTolerance)
          << "position " << i << ": row " << id << ", plain scan row " << in_window[i];
    // Equal rows (duplicates) come out in insertion order.
    if (i > 0) {
      const uint32_t before = static_cast<uint32_t>(std::stoll(got.hits[i - 1].get("_id")));
      if (scores[before] == scores[id]) EXPECT_LT(before, id) << "a tie out of insertion order";
    }
  }
}

struct TableCase {
  size_t dimension;
  size_t rows;
};

class Exactness : public ::testing::TestWithParam<TableCase> {};

TEST_P(Exactness, EveryAnswerMatchesThePlainScan) {
  const TableCase c = GetParam();
  TempDir dir;
  std::mt19937 random(static_cast<unsigned>(c.dimension * 100003 + c.rows));
  const auto rows = rows_with_duplicates(random, c.rows, c.dimension);
  void* table = create_table(dir.str(), "t", page_schema(static_cast<int32_t>(c.dimension)));
  for (size_t r = 0; r < rows.size(); ++r) {
    tig_gamma::Doc doc = page_doc(static_cast<int64_t>(r), rows[r]);
    ASSERT_EQ(lib().add(table, &doc), 0) << "row " << r;
  }

  // Random queries, and a stored row (its own best match, and a duplicate's).
  auto queries = random_vectors(random, 2, c.dimension, true);
  queries.push_back(rows[std::min<size_t>(6, rows.size() - 1)]);
  const Window windows[] = {
      {"InnerProduct", 0.0, 1.0},    // the service's context search
      {"InnerProduct", -1.0, 1.0},   // every row
      {"InnerProduct", 0.05, 0.5},   // a band that cuts rows off on both sides
      {"L2", -999.0, 9999999.0},     // the service's page search
      {"L2", 0.0, 1.9},              // a band below the typical distance
  };
  const int32_t topns[] = {0, 1, 10, static_cast<int32_t>(c.rows) + 5};
  for (const auto& query : queries) {
    const std::vector<double> ip = plain_scores(rows, query, true);
    const std::vector<double> l2 = plain_scores(rows, query, false);
    for (const Window& w : windows) {
      for (const int32_t topn : topns) {
        SCOPED_TRACE(std::string(w.metric) + " [" + std::to_string(w.min) + ", " + std::to_string(w.max) +
                     "] top " + std::to_string(topn));
        const Answer got = search(table, request(query, topn, w.min, w.max, w.metric));
        expect_matches_plain_scan(got, std::string(w.metric) == "L2" ? l2 : ip, w, topn);
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Tables, Exactness,
                         ::testing::Values(TableCase{3, 1}, TableCase{3, 1000}, TableCase{3, 20000},
                                           TableCase{768, 1}, TableCase{768, 1000}, TableCase{768, 20000}),
                         [](const auto& info) {
                           return "d" + std::to_string(info.param.dimension) + "_rows" +
                                  std::to_string(info.param.rows);
                         });

// The window's edges: a score equal to a bound counts even when single
// precision lands a hair outside it; one a ten-thousandth outside does not.
TEST(ExactWindow, EdgesCountWithinTheToleranceOnly) {
  TempDir dir;
  void* table = create_table(dir.str(), "t", page_schema(3));
  const float kSelfMatch = 1.0000001f;  // a unit vector that rounding left a hair long
  struct Row {
    float x;
    bool kept;  // by InnerProduct in [0.7, 1.0] against (1, 0, 0)
  };
  const Row table_rows[] = {
      {0.7f, true}, {0.6999f, false}, {kSelfMatch, true}, {1.0f, true}, {1.00001f, false}, {0.85f, true},
  };
  for (size_t i = 0; i < std::size(table_rows); ++i) {
    const float x = table_rows[i].x;
    // The other coordinates keep the rows apart in L2 without changing the dot product.
    tig_gamma::Doc doc = page_doc(static_cast<int64_t>(i), {x, 0.0f, static_cast<float>(i)});
    ASSERT_EQ(lib().add(table, &doc), 0);
  }
  const Answer got = search(table, request({1.0f, 0.0f, 0.0f}, 10, 0.7, 1.0, "InnerProduct"));
  ASSERT_EQ(got.rc, 0);
  std::vector<std::string> kept;
  for (const Hit& h : got.hits) kept.push_back(h.get("_id"));
  // Best first: the self-match above 1.0, then 1.0, 0.85 and 0.7.
  EXPECT_EQ(kept, (std::vector<std::string>{"2", "3", "5", "0"}));
  EXPECT_EQ(got.total, 4);

  // L2 edges: squared distances 0.09 (0.7 vs 1.0) kept by [0, 0.09], 0.0900060001 not.
  tig_gamma::Doc far = page_doc(100, {0.7f, 0.0f, 0.0f});
  tig_gamma::Doc farther = page_doc(101, {0.6999f, 0.0f, 0.0f});
  ASSERT_EQ(lib().add(table, &far), 0);
  ASSERT_EQ(lib().add(table, &farther), 0);
  const Answer l2 = search(table, request({1.0f, 0.0f, 0.0f}, 10, 0.0, 0.09, "L2"));
  ASSERT_EQ(l2.rc, 0);
  std::vector<std::string> near;
  for (const Hit& h : l2.hits) near.push_back(h.get("_id"));
  // Row 0 and row 100 are the same point: insertion order.
  EXPECT_EQ(near, (std::vector<std::string>{"0", "100"}));
}

}  // namespace
