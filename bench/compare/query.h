#pragma once
// Benchmark queries: a small engine-neutral tree of words joined by AND and
// OR, optionally restricted to a field. Every engine translates the tree into
// its own query form; words are surface words of the corpus that the shared
// tokeniser turns into exactly one term, so that a query means the same in
// every engine of the shared-tokenisation mode.
//
// Trees are kept right-nested (only an operator's last child may be an
// operator node), which is exactly what our query language can express
// without parentheses: "a AND b OR c" is AND(a, OR(b, c)).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velq::bench {

enum class QueryClass { TermRare, TermMid, TermFrequent, And2, And3, Or, Title, Mixed };
inline constexpr std::size_t kQueryClassCount = 8;
inline constexpr std::array<QueryClass, kQueryClassCount> kQueryClasses = {
    QueryClass::TermRare, QueryClass::TermMid, QueryClass::TermFrequent, QueryClass::And2,
    QueryClass::And3,     QueryClass::Or,      QueryClass::Title,        QueryClass::Mixed};

std::string_view className(QueryClass c);
std::optional<QueryClass> classFromName(std::string_view name);

struct QueryNode {
  enum class Op { Term, And, Or };
  Op op = Op::Term;
  std::string field;  // Term only; empty means any field
  std::string word;   // Term only
  std::vector<QueryNode> children;

  static QueryNode term(std::string word, std::string field = {});
  static QueryNode join(Op op, std::vector<QueryNode> children);
  bool operator==(const QueryNode&) const = default;
};

struct Query {
  QueryClass cls = QueryClass::TermMid;
  QueryNode root;
};

// Our query language: "title:a AND b OR c".
std::string toOurLanguage(const QueryNode& node);
// The inverse for the trees this benchmark makes; operators bind from the
// right and nested nodes of the same operator are flattened.
std::optional<QueryNode> parseOurLanguage(std::string_view text);

// An FTS5 MATCH expression: title : "a" AND ("b" OR "c").
std::string toFts5Match(const QueryNode& node);
// A Xapian QueryParser string with field prefixes: title:a AND (b OR c).
std::string toXapianQueryString(const QueryNode& node);

// Query sets are stored as one "class<TAB>query in our language" per line.
void writeQueries(const std::string& path, const std::vector<Query>& queries);
std::vector<Query> readQueries(const std::string& path);

}  // namespace velq::bench
