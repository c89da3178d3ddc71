/*
 * Tests the three renderings of a QueryNode tree (our language, an FTS5 MATCH expression and a
 * Xapian query string) and the parser of our language, which must give back the same tree. Our
 * language writes no parentheses: in both nested cases the later operator groups to the right, so
 * "title:a AND b OR c" reads as title:a AND (b OR c). FTS5 and Xapian get explicit parentheses
 * around the nested group.
 */
#include "bench/compare/query.h"

#include <gtest/gtest.h>

namespace velq::bench {
namespace {

using Op = QueryNode::Op;

QueryNode t(const char* word, const char* field = "") { return QueryNode::term(word, field); }
QueryNode join(Op op, std::vector<QueryNode> children) { return QueryNode::join(op, std::move(children)); }

TEST(QueryLanguages, EveryShapeTheGeneratorMakesRendersInEachLanguageAndParsesBack) {
  struct Case {
    QueryNode tree;
    const char* ours;
    const char* fts5;
    const char* xapian;
  } cases[] = {
      {t("kernel"), "kernel", "\"kernel\"", "kernel"},
      {t("memory", "title"), "title:memory", "title : \"memory\"", "title:memory"},
      {join(Op::And, {t("a1"), t("b2"), t("c3")}), "a1 AND b2 AND c3", "\"a1\" AND \"b2\" AND \"c3\"",
       "a1 AND b2 AND c3"},
      {join(Op::Or, {t("x"), t("y")}), "x OR y", "\"x\" OR \"y\"", "x OR y"},
      {join(Op::And, {t("a", "title"), join(Op::Or, {t("b"), t("c")})}), "title:a AND b OR c",
       "title : \"a\" AND (\"b\" OR \"c\")", "title:a AND (b OR c)"},
      {join(Op::Or, {t("a"), join(Op::And, {t("b"), t("c")})}), "a OR b AND c", "\"a\" OR (\"b\" AND \"c\")",
       "a OR (b AND c)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toOurLanguage(c.tree), c.ours);
    EXPECT_EQ(toFts5Match(c.tree), c.fts5);
    EXPECT_EQ(toXapianQueryString(c.tree), c.xapian);
    auto parsed = parseOurLanguage(c.ours);
    ASSERT_TRUE(parsed) << c.ours;
    EXPECT_EQ(*parsed, c.tree) << c.ours;
  }
}

TEST(QueryLanguages, RejectsTextThatIsNotABenchmarkQuery) {
  // Rejected are empty text, a lone operator, an operator with no right side, two words with no
  // operator between them, and a leading operator.
  for (const char* text : {"", "AND", "a AND", "a b", "OR a"}) EXPECT_FALSE(parseOurLanguage(text)) << text;
}

// A quote inside a term is doubled within the FTS5 quoted string.
TEST(QueryLanguages, Fts5QuotesEmbeddedQuotes) { EXPECT_EQ(toFts5Match(t("a\"b")), "\"a\"\"b\""); }

}  // namespace
}  // namespace velq::bench
