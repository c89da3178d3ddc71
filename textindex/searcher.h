#pragma once
// Searcher: one ranked search over one InvertedIndex.
//
// A search takes a fresh view of the index, parses the query into a
// QueryNode tree (query_parser.cpp; language below), evaluates it into
// candidate pages, narrows them by field filters, scores every candidate with
// BM25 over the query's terms plus a bonus for query terms standing close
// together, and returns the best page ids.
//
// Query language. The query is cut into tokens at white space; only its first
// kMaxQueryTokens tokens are read. "AND" and "OR" (upper case) are operators,
// "NOT" negates the next token. Any other token is "field:text" (split at the
// first colon; the field is taken as written) or plain text for any field;
// the text goes through TextProcessor::process, and several terms form a
// group. Tokens become a list of nodes and operators; the operators are then
// applied from the last one back, each to the last two nodes ("a AND b OR c"
// is And(a, Or(b, c)), "a AND b c" is Bool(a, And(b, c))), and whatever is
// left over forms a group (BooleanNode) with the given minimum-should-match.
//
// Ranking (page_ranker.h; formulas in ranking.h): BM25 with k1 1.5, b 0.75
// and the field weights of fieldWeight(), plus 0.5 x the proximity bonus of
// every pair of scoring terms found in the page. Equal scores order by
// ascending page id.
//
// Terms are read in place from the segments' columns (term_postings.h): a
// term's pages are decoded whole only where a set of them is needed; the
// other terms of an AND, and every term while scoring, are sought page by
// page and decode only the blocks that can hold a sought page.
//
// Lifetime: a Searcher holds the view (and so the segments) of its last
// search and the per-search term postings and merged posting lists, all
// replaced when the next search starts. What it hands out points into the
// view's segments: read positions through it only until the next search
// starts or the Searcher goes away. One Searcher is used by one thread; any
// number of Searchers run at once. A search takes the index's term lock in shared mode for single
// lookups only, and never its writer lock.

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "textindex/inverted_index.h"
#include "textindex/page_ranker.h"
#include "textindex/postings_list.h"
#include "textindex/query_tree.h"
#include "textindex/ranking.h"
#include "textindex/term_postings.h"

namespace velq {

// Tokens of a query read at most; the rest of the query is ignored.
inline constexpr size_t kMaxQueryTokens = 1024;

}  // namespace velq

class SealedSegmentReader;

class Searcher {
 public:
  // Field name -> allowed values; a page passes a field when it holds, in
  // that field, any term of any of the values.
  using Filters = std::map<std::string, std::vector<std::string>>;

  explicit Searcher(const InvertedIndex& index);
  ~Searcher();
  Searcher(const Searcher&) = delete;
  Searcher& operator=(const Searcher&) = delete;

  // The page ids of the best topK matches, best first. topK 0 gives nothing;
  // a negative topK gives every match. When the query matches nothing with a
  // minimum-should-match other than 0, it is read again with 0. Empty when
  // the view holds no page, the query yields no term, or nothing matches.
  std::vector<int32_t> search(const std::string& query, int32_t topK, double minShouldMatch,
                              const Filters& filters = {});

  // The same search with the scores.
  std::vector<SearchResult> searchScored(const std::string& query, int32_t topK, double minShouldMatch,
                                         const Filters& filters = {});

  // Every page the query matches (after the fallback), ascending; no
  // filters, no scoring. For checks against other engines and brute force.
  std::vector<int32_t> matchAll(const std::string& query, double minShouldMatch);

  // The postings of term in field (any field when empty) across the view's
  // segments; never null, empty when the index does not know the term.
  // Merged at most once per search. Searches read termPostings instead; the
  // filters and callers outside the search use this.
  std::shared_ptr<const PostingsList> getMergedPostings(const std::string& term, const std::string& field);

  // The columns of term in field (any field when empty) across the view's
  // segments, read in place; set up at most once per search and valid until
  // the next one starts.
  velq::TermPostings& termPostings(const std::string& term, const std::string& field);

  // Every page id of the view, ascending; built at most once per search.
  std::span<const int32_t> allPages();

  // The proximity bonus of two terms in one page: the i-th page of a and
  // the j-th page of b. REQUIRES: both indexes name the same page.
  static double proximityBonusEncoded(const PostingsList& a, uint64_t i, const PostingsList& b,
                                      uint64_t j);

  // The query's tree, or null when the query yields no node. Uses nothing of
  // the Searcher's state.
  static std::unique_ptr<QueryNode> parseQuery(std::string_view query, double minShouldMatch);

  // The weight of a field in BM25: title 4, creators/tags/notes/annotation
  // 2, anything else (text, the empty field) 1.
  double fieldWeight(const std::string& field) const;

 private:
  // Takes a fresh view and empties the per-search state.
  void beginSearch();
  // Steps shared by search and matchAll: parse, evaluate, fall back. The
  // tree that produced the candidates is left in root.
  velq::PageSet findCandidates(const std::string& query, double minShouldMatch,
                               std::unique_ptr<QueryNode>& root);
  // Keeps the candidates that pass every filter, fields in ascending order.
  std::vector<int32_t> applyFilters(std::span<const int32_t> candidates, const Filters& filters);
  // Adds the term's column of every segment of the view, in view order.
  void addColumnsOf(uint32_t termId, velq::TermPostings& postings);
  // One per entry of the tree's scoring terms, in ascending term order.
  std::vector<velq::ScoringTerm> scoringTerms(const QueryNode& root);

  const InvertedIndex& index_;
  const double k1_ = 1.5;
  const double b_ = 0.75;
  std::unordered_map<std::string, double> fieldWeights_;
  InvertedIndex::IndexView view_;
  // view_.segments[i] as a sealed segment, or null (then its postings are
  // reached through getPostings).
  std::vector<const SealedSegmentReader*> sealed_;
  // Lists from getPostings that the term postings read through.
  std::vector<std::shared_ptr<const PostingsList>> unsealedLists_;
  // Columns of segments whose postings are on disk, decoded for this search.
  std::vector<std::shared_ptr<const PostingColumn>> decodedColumns_;
  // Posting key -> term postings of this search. The slots keep their
  // storage from search to search; only the first termsUsed_ are current.
  std::unordered_map<std::string, velq::TermPostings*> termIndex_;
  std::vector<std::unique_ptr<velq::TermPostings>> termSlots_;
  size_t termsUsed_ = 0;
  std::vector<const void*> bucketHeads_;  // addColumnsOf's scratch
  // Posting key -> merged list. Lists point into view_'s segments, so the
  // cache is emptied before view_ is replaced.
  std::unordered_map<std::string, std::shared_ptr<const PostingsList>> postingsCache_;
  std::vector<int32_t> universe_;
  bool universeBuilt_ = false;
};
