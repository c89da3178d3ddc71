#pragma once
// The arithmetic of ranking: BM25 term scores, the proximity bonus over
// decoded token positions, and the selection of the best results.
//
// Formulas (N pages, df pages holding the term, tf occurrences in a page of
// L tokens, avgLen the view's average page length):
//   idf   = ln(1 + (N - df + 0.5) / (df + 0.5))
//   score = ((k1 + 1) * tf * idf) / ((L / avgLen * b + (1 - b)) * k1 + tf) * weight
//   bonus = sum of 1 / |p - q| over every position p of one term and q of
//           another with 0 < |p - q| <= kProximityWindow
// The searcher adds 0.5 x the bonus of every pair of terms found in a page.

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

struct SearchResult {
  int32_t pageId = 0;
  double score = 0.0;

  // "Less" is "ranks before": the higher score, and on equal scores the
  // lower page id, so that results never depend on heap order.
  bool operator<(const SearchResult& other) const {
    if (score != other.score) return score > other.score;
    return pageId < other.pageId;
  }
};

namespace velq {

inline constexpr int64_t kProximityWindow = 4;
inline constexpr double kProximityFactor = 0.5;

// The most one occurrence can add to a pair's bonus: a neighbour of the
// other term at each distance 1 .. 4 on both sides.
inline constexpr double kMaxBonusPerOccurrence = 2.0 * (1.0 + 1.0 / 2 + 1.0 / 3 + 1.0 / 4);

double bm25Idf(int64_t pages, int64_t documentFrequency);

// The page's share of the denominator, (L / avgLen * b + (1 - b)) * k1,
// computed once per page.
inline double bm25LengthNorm(double length, double averageLength, double k1, double b) {
  return (length / averageLength * b + (1.0 - b)) * k1;
}

inline double bm25TermScore(double tf, double idf, double weight, double k1, double lengthNorm) {
  return ((k1 + 1.0) * tf * idf) / (lengthNorm + tf) * weight;
}

// The bonus of two terms' ascending positions in one page, in one forward
// sweep: the window's lower bound into b never moves back.
double proximityBonus(std::span<const int32_t> a, std::span<const int32_t> b);

// The summed bonus of every pair of several terms' position lists, in
// O(P log P) for P positions, however many terms there are: positions are
// sorted together (into scratch) and each is paired with the positions of
// other terms that follow it within the window. Equal to the sum of
// proximityBonus over all pairs up to rounding.
double proximityBonusOfAll(std::span<const std::vector<int32_t>> positions,
                           std::vector<std::pair<int32_t, uint32_t>>& scratch);

// The best results of a stream of offers, best first. With a limit, a heap
// keeps at most `limit` entries and admits an offer only when it ranks
// before the worst kept one; a negative limit keeps every offer.
class TopResults {
 public:
  // expected: how many offers will come (sizes the storage).
  TopResults(int64_t limit, size_t expected);

  void offer(int32_t pageId, double score) {
    // Most offers lose to a full heap's worst entry: decide those here.
    if (bounded_ && kept_.size() == limit_ && (limit_ == 0 || !(SearchResult{pageId, score} < kept_.front())))
      return;
    admit(SearchResult{pageId, score});
  }

  // False when no score up to `bound` could be kept any more, whatever its
  // page id: the heap is full and bound is below its worst score. Lets
  // callers skip work on hopeless pages.
  bool mayAdmit(double bound) const {
    return !bounded_ || kept_.size() < limit_ || (limit_ > 0 && bound >= kept_.front().score);
  }

  // The kept results, best first.
  std::vector<SearchResult> take() &&;

 private:
  void admit(const SearchResult& result);

  bool bounded_;
  size_t limit_;
  std::vector<SearchResult> kept_;
};

}  // namespace velq
