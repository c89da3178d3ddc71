// The query language: how texts become trees, the group threshold, the token
// cap, the scoring terms a tree reports, and trees deeper than any C++ stack.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>

#include "search_test_pages.h"
#include "textindex/query_tree.h"
#include "textindex/searcher.h"

namespace {

std::string printed(std::string_view query, double minShouldMatch = 0.5) {
  const std::unique_ptr<QueryNode> root = Searcher::parseQuery(query, minShouldMatch);
  return root ? velq::describeQuery(*root) : "<none>";
}

struct ParseCase {
  const char* query;
  const char* tree;
};

// w, x, y, z are words that are neither stop words nor changed by stemming.
const ParseCase kParseCases[] = {
    {"w x y", "Bool(w, x, y)"},
    {"w AND x", "And(w, x)"},
    {"w AND x OR y", "And(w, Or(x, y))"},
    {"w OR x AND y", "Or(w, And(x, y))"},
    {"w AND x y", "Bool(w, And(x, y))"},
    {"w x AND y", "Bool(w, And(x, y))"},
    {"w AND x AND y AND z", "And(w, And(x, And(y, z)))"},
    {"AND w", "w"},
    {"w AND AND x", "And(w, x)"},
    {"w OR", "w"},
    {"w and x", "Bool(w, x)"},  // lower-case operator words are stop words
    {"w NOT x", "Bool(w, Not(x))"},
    {"NOT x", "Not(x)"},
    {"w NOT", "w"},
    {"NOT the x", "x"},
    {"NOT NOT x", "Not(x)"},
    {"NOT AND w", "w"},
    {"w AND NOT x", "And(w, Not(x))"},
    {"NOT w-x", "Not(Bool(w, x))"},
    {"title:deep learning", "Bool(title:deep, learning)"},
    {"w-x", "Bool(w, x)"},
    {"Title:w", "Title:w"},
    {"q:w:x", "Bool(q:w, q:x)"},
    {":w", "w"},
    {"title:w w", "Bool(title:w, w)"},
    {"Studies OR classes", "Or(study, class)"},
    {"w\tx\ny\r\fz\vw", "Bool(w, x, y, z, w)"},
    {"title:", "<none>"},
    {"the of", "<none>"},
    {"NOT title:", "<none>"},
    {"", "<none>"},
    {" \t\n ", "<none>"},
    {"AND OR NOT", "<none>"},
};

TEST(QueryParser, BuildsTheTreeOfEachQuery) {
  for (const ParseCase& c : kParseCases) EXPECT_EQ(printed(c.query), c.tree) << "query: " << c.query;
}

TEST(QueryParser, EveryGroupCarriesTheMinimumShouldMatch) {
  // The hyphen in "x-y" makes an inner Boolean group, and the expectations show that it gets the
  // same 0.25 as the outer group.
  const std::unique_ptr<QueryNode> root = Searcher::parseQuery("w x-y", 0.25);
  ASSERT_EQ(root->kind(), QueryNode::Kind::Boolean);
  const auto& outer = static_cast<const BooleanNode&>(*root);
  EXPECT_EQ(outer.minShouldMatch, 0.25);
  ASSERT_EQ(outer.children.size(), 2u);
  ASSERT_EQ(outer.children[1]->kind(), QueryNode::Kind::Boolean);
  EXPECT_EQ(static_cast<const BooleanNode&>(*outer.children[1]).minShouldMatch, 0.25);
}

TEST(QueryParser, RequiredMatchesOfAGroup) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    uint64_t children;
    double fraction;
    uint64_t required;
  };
  // The fraction times the child count is rounded up: 3 × 0.5 = 1.5 gives 2, and 10 × 0.35 = 3.5
  // gives 4. Zero, negative and NaN fractions give 1, while 1.01 gives 4 and an infinite fraction
  // gives 3, both more than the group has children.
  const Case cases[] = {{3, 0.5, 2}, {3, 0.0, 1},  {3, 0.1, 1},  {3, 1.0, 3}, {3, 1.01, 4},
                        {10, 0.35, 4}, {1, 0.5, 1}, {2, -1.0, 1}, {2, nan, 1}, {2, inf, 3}};
  for (const Case& c : cases)
    EXPECT_EQ(BooleanNode::requiredMatches(c.children, c.fraction), c.required)
        << c.children << " children, fraction " << c.fraction;
}

TEST(QueryParser, ReadsOnlyTheFirstTokensOfALongQuery) {
  std::string query;
  // Builds kMaxQueryTokens − 1 tokens of "w", so one more token fills the cap exactly.
  for (size_t i = 0; i + 1 < velq::kMaxQueryTokens; ++i) query += "w ";
  std::map<std::string, std::string> terms;
  Searcher::parseQuery(query + "x", 0)->collectTerms(terms);
  EXPECT_EQ(terms.count("x"), 1u) << "the last token within the cap is read";

  terms.clear();
  // Here "AND" takes the last slot under the cap, so neither x nor y is read.
  Searcher::parseQuery(query + "AND x y", 0)->collectTerms(terms);
  EXPECT_EQ(terms.count("x"), 0u) << "operators count toward the cap";
  EXPECT_EQ(terms.count("y"), 0u);

  // 200000 tokens: the parse stops at the cap instead of reading them all.
  std::string huge;
  // Each repetition adds two tokens, so z lies far past the cap and only w is collected.
  for (int i = 0; i < 100000; ++i) huge += "w AND ";
  const std::unique_ptr<QueryNode> root = Searcher::parseQuery(huge + "z", 0);
  terms.clear();
  root->collectTerms(terms);
  EXPECT_EQ(terms.size(), 1u);
  EXPECT_EQ(terms.count("w"), 1u);
}

TEST(QueryTree, CollectsScoringTermsWithTheLastFieldAndWithoutNegations) {
  struct Case {
    const char* query;
    std::map<std::string, std::string> terms;
  };
  // Terms map to their field, and a later occurrence overwrites an earlier one's field, as
  // "title:w w" and "w title:w" show. Terms under NOT are left out.
  const Case cases[] = {
      {"title:w w", {{"w", ""}}},
      {"w title:w", {{"w", "title"}}},
      {"w NOT x", {{"w", ""}}},
      {"title:w x AND text:y", {{"w", "title"}, {"x", ""}, {"y", "text"}}},
      {"NOT w", {}},
  };
  for (const Case& c : cases) {
    std::map<std::string, std::string> terms;
    Searcher::parseQuery(c.query, 0.5)->collectTerms(terms);
    EXPECT_EQ(terms, c.terms) << "query: " << c.query;
  }
}

// Deeper than any parsed query can be: every walk must use its own stack.
TEST(QueryTree, DeepTreesAreWalkedAndDestroyedWithoutRecursion) {
  constexpr int kDepth = 200000;
  const auto index = velq::test::makeQuietIndex();
  velq::test::addSealed(*index, {{"w x"}, {"y"}});
  Searcher searcher(*index);
  // The first search binds the searcher to a view; evaluate is called directly only after that.
  ASSERT_EQ(searcher.search("w", 10, 0), std::vector<int32_t>{0});  // binds the searcher to a view

  std::unique_ptr<QueryNode> chain = std::make_unique<TermNode>("w", "");
  // Builds a right-leaning AND chain 200000 levels deep, each level holding a fresh term w.
  for (int i = 0; i < kDepth; ++i)
    chain = std::make_unique<AndNode>(std::make_unique<TermNode>("w", ""), std::move(chain));
  EXPECT_EQ(chain->evaluate(searcher), std::vector<int32_t>{0});
  std::map<std::string, std::string> terms;
  chain->collectTerms(terms);
  EXPECT_EQ(terms.size(), 1u);
  // Each level prints "And(w, " and a closing ")", 8 characters, and the innermost "w" adds 1.
  EXPECT_EQ(velq::describeQuery(*chain).size(), static_cast<size_t>(kDepth) * 8 + 1);
  // Destroying the chain must not recurse once per level.
  chain.reset();

  // An even number of NOTs over y gives y back.
  std::unique_ptr<QueryNode> negations = std::make_unique<TermNode>("y", "");
  // With 200000 NOTs, an even count, evaluation must return y's page, page 1.
  for (int i = 0; i < kDepth; ++i) negations = std::make_unique<NotNode>(std::move(negations));
  EXPECT_EQ(negations->evaluate(searcher), std::vector<int32_t>{1});
}

}  // namespace
