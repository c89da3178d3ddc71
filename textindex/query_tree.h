#pragma once
// The Boolean query tree that Searcher::parseQuery builds from a query text,
// and its evaluation over one search's view of the index.
//
// Ownership: every node owns its children exclusively; the root belongs to
// the search that parsed it, and nothing of the tree outlives that search.
//
// Depth: AND and OR chains nest one level per operator, so a tree may be as
// deep as its query is long. Nothing here recurses on the C++ stack: the
// evaluation, the term collection, the printout and the destructors all walk
// with explicit stacks.
//
// Negation: a NotNode standing directly in a group (BooleanNode) or in a
// chain of AndNodes removes its pages from that group's or chain's result;
// such children never count toward a group's minimum-should-match, and the
// universe (every page of the view) is not built for them. Elsewhere a
// NotNode matches the universe minus its child's pages. A group or chain of
// negated children only matches the universe minus all of them.
//
// Chains: nested AndNodes (and nested OrNodes) are evaluated as one n-ary
// intersection (union), smallest lists first; set algebra makes the result
// that of the pairwise reading.
//
// Threads: a tree is used by the one thread that runs its search.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "textindex/page_set.h"

class Searcher;

class QueryNode {
 public:
  enum class Kind : uint8_t { Term, Boolean, And, Or, Not };

  virtual ~QueryNode() = default;
  QueryNode(const QueryNode&) = delete;
  QueryNode& operator=(const QueryNode&) = delete;

  Kind kind() const { return kind_; }

  // The page ids of the searcher's current view that the node matches,
  // ascending, without repeats. Reads postings through the searcher's
  // per-search term postings.
  std::vector<int32_t> evaluate(Searcher& searcher) const;

  // Records the node's scoring terms as term -> field, visiting in query
  // order; a term seen again takes the field of its later occurrence.
  // Negated terms are not recorded.
  void collectTerms(std::map<std::string, std::string>& terms) const;

 protected:
  explicit QueryNode(Kind kind) : kind_(kind) {}

 private:
  Kind kind_;
};

class TermNode final : public QueryNode {
 public:
  TermNode(std::string term, std::string field);

  std::string term;   // as TextProcessor::process returns it
  std::string field;  // empty: any field
};

class BooleanNode final : public QueryNode {
 public:
  BooleanNode(std::vector<std::unique_ptr<QueryNode>> children, double minShouldMatch);
  ~BooleanNode() override;

  // How many of n positive children a page must match for the fraction m:
  // ceil(n * m), at least 1; n + 1 (nothing matches) when that exceeds n. A
  // minimum-should-match that is not above 0 (NaN included) asks for one.
  static uint64_t requiredMatches(uint64_t n, double minShouldMatch);

  std::vector<std::unique_ptr<QueryNode>> children;  // in query order
  double minShouldMatch;  // the fraction of the positive children to match
};

class AndNode final : public QueryNode {
 public:
  AndNode(std::unique_ptr<QueryNode> left, std::unique_ptr<QueryNode> right);
  ~AndNode() override;

  std::unique_ptr<QueryNode> left;
  std::unique_ptr<QueryNode> right;
};

class OrNode final : public QueryNode {
 public:
  OrNode(std::unique_ptr<QueryNode> left, std::unique_ptr<QueryNode> right);
  ~OrNode() override;

  std::unique_ptr<QueryNode> left;
  std::unique_ptr<QueryNode> right;
};

class NotNode final : public QueryNode {
 public:
  explicit NotNode(std::unique_ptr<QueryNode> child);
  ~NotNode() override;

  std::unique_ptr<QueryNode> child;
};

namespace velq {

// The root's pages as a PageSet: a single term's pages stay borrowed from
// the searcher's term postings instead of being copied (what Searcher::search
// uses). The terms of an AND after its smallest member are not decoded whole:
// only the pages still in the intersection are sought in them.
PageSet evaluateQuery(const QueryNode& root, Searcher& searcher);

// One-line printout for tests and diagnostics: a term as "a" or "title:a",
// and "Bool(...)", "And(l, r)", "Or(l, r)", "Not(c)" with ", " between
// children.
std::string describeQuery(const QueryNode& root);

}  // namespace velq
