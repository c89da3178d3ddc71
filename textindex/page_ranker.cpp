#include "textindex/page_ranker.h"

#include <algorithm>
#include <limits>

#include "textindex/page_set.h"
#include "textindex/posting_column.h"

namespace velq {
namespace {

// Above this many terms found in one page, the proximity bonus is summed
// over all positions at once instead of pair by pair (same value, but linear
// in the positions rather than quadratic in the terms).
constexpr size_t kPairwiseProximityLimit = 8;

// A scoring term found in a page: its position in the scoring terms and
// where its positions in the page are.
struct TermHit {
  uint32_t term = 0;
  uint16_t frequency = 0;
  const PostingColumn* column = nullptr;
  uint64_t page = 0;  // in column
};

// The most one position can gain from n positions of another term: they sit
// at distinct places, at most two at each distance 1 .. 4, so the sum of the
// n largest of 1, 1, 1/2, 1/2, 1/3, 1/3, 1/4, 1/4.
double maxGainFrom(uint16_t n) {
  static constexpr double kGains[] = {0.0,
                                      1.0,
                                      2.0,
                                      2.0 + 1.0 / 2,
                                      3.0,
                                      3.0 + 1.0 / 3,
                                      3.0 + 2.0 / 3,
                                      3.0 + 2.0 / 3 + 1.0 / 4,
                                      kMaxBonusPerOccurrence};
  return kGains[std::min<uint16_t>(n, 8)];
}

// An upper bound of the proximity bonus of two terms occurring a and b times
// in a page: every position of either term gains at most maxGainFrom(the
// other's count).
double maxPairBonus(uint16_t a, uint16_t b) { return std::min(a * maxGainFrom(b), b * maxGainFrom(a)); }

class PageRanker {
 public:
  PageRanker(std::span<const ScoringTerm> terms, const InvertedIndex::Snapshot& view, RankingParameters parameters)
      : terms_(terms), view_(view), parameters_(parameters), cursors_(terms.size()), found_(terms.size()) {
    for (size_t t = 0; t < terms.size(); ++t) cursors_[t].reset(*terms[t].postings);
  }

  std::vector<SearchResult> rank(std::span<const int32_t> candidates, int64_t topK) {
    if (topK == 0) return {};
    TopResults top(topK, candidates.size());
    for (const int32_t page : candidates) {
      const std::span<const TermHit> hits = findTerms(page);
      const uint64_t length = hits.empty() ? 0 : pageLength(page);
      double score = length == 0 ? 0.0 : bm25Of(hits, length);
      if (length != 0 && hits.size() >= 2) {
        // A page that cannot be kept whatever its bonus is not decoded.
        if (!top.mayAdmit(score + kProximityFactor * maxBonus(hits))) continue;
        score += kProximityFactor * bonus(hits);
      }
      top.offer(page, score);
    }
    return std::move(top).take();
  }

 private:
  // The terms that hold the page, in term order.
  // REQUIRES: pages are asked for in ascending order.
  std::span<const TermHit> findTerms(int32_t page) {
    size_t count = 0;
    for (size_t t = 0; t < terms_.size(); ++t) {
      TermCursor& cursor = cursors_[t];
      if (cursor.seek(page))
        found_[count++] = {static_cast<uint32_t>(t), cursor.termFrequency(), &cursor.column(), cursor.pageInColumn()};
    }
    return {found_.data(), count};
  }

  // The page's length in tokens, 0 when no segment of the view holds it.
  // REQUIRES: pages are asked for in ascending order.
  uint64_t pageLength(int32_t page) {
    const auto& ranges = view_.ranges;
    while (segment_ < ranges.size() && ranges[segment_].second < page) ++segment_;
    if (segment_ == ranges.size() || ranges[segment_].first > page) return 0;
    return view_.segments[segment_]->getDocLength(page);
  }

  double bm25Of(std::span<const TermHit> hits, uint64_t length) const {
    const double norm =
        bm25LengthNorm(static_cast<double>(length), view_.averagePageLength, parameters_.k1, parameters_.b);
    double score = 0.0;
    for (const TermHit& hit : hits) {
      const ScoringTerm& term = terms_[hit.term];
      const double tf = hit.frequency;
      score += bm25TermScore(tf, term.idf, term.weight, parameters_.k1, norm);
    }
    return score;
  }

  // An upper bound of bonus(hits) from the term frequencies alone.
  static double maxBonus(std::span<const TermHit> hits) {
    for (const TermHit& hit : hits) {
      // A saturated frequency undercounts the positions: no bound then.
      if (hit.frequency == PostingColumn::kMaxTermFrequency) return std::numeric_limits<double>::infinity();
    }
    double bound = 0.0;
    if (hits.size() > kPairwiseProximityLimit) {
      // Positions are distinct, so each pairs with at most one later
      // position at each distance 1 .. 4.
      for (const TermHit& hit : hits) bound += hit.frequency;
      bound *= kMaxBonusPerOccurrence / 2;
    } else {
      for (size_t i = 0; i < hits.size(); ++i)
        for (size_t j = i + 1; j < hits.size(); ++j) bound += maxPairBonus(hits[i].frequency, hits[j].frequency);
    }
    return bound * (1 + 1e-9) + 1e-9;  // room for the rounding of the exact sum
  }

  // The summed proximity bonus of every pair of terms found in the page.
  double bonus(std::span<const TermHit> hits) {
    if (positions_.size() < hits.size()) positions_.resize(hits.size());
    for (size_t h = 0; h < hits.size(); ++h) hits[h].column->decodePositions(hits[h].page, positions_[h]);
    const std::span<const std::vector<int32_t>> positions(positions_.data(), hits.size());
    if (hits.size() > kPairwiseProximityLimit) return proximityBonusOfAll(positions, merged_);
    double sum = 0.0;
    for (size_t i = 0; i < hits.size(); ++i)
      for (size_t j = i + 1; j < hits.size(); ++j) sum += proximityBonus(positions[i], positions[j]);
    return sum;
  }

  std::span<const ScoringTerm> terms_;
  const InvertedIndex::Snapshot& view_;
  const RankingParameters parameters_;
  std::vector<TermCursor> cursors_;  // per term: on the last page sought
  std::vector<TermHit> found_;       // the terms of the current page
  size_t segment_ = 0;               // the segment holding the last page asked for
  // Reused for every page: one position list per term found.
  std::vector<std::vector<int32_t>> positions_;
  std::vector<std::pair<int32_t, uint32_t>> merged_;
};

}  // namespace

std::vector<SearchResult> rankPages(std::span<const int32_t> candidates, std::span<const ScoringTerm> terms,
                                    const InvertedIndex::Snapshot& view, RankingParameters parameters,
                                    int64_t topK) {
  return PageRanker(terms, view, parameters).rank(candidates, topK);
}

}  // namespace velq
