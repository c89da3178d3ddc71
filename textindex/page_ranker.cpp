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

// A scoring term found in a page.
struct TermHit {
  uint32_t term = 0;   // position in the scoring terms
  uint32_t index = 0;  // of the page in the term's postings (page ids are int32)
};

class PageRanker {
 public:
  PageRanker(std::span<const ScoringTerm> terms, const InvertedIndex::Snapshot& view, RankingParameters parameters)
      : terms_(terms), view_(view), parameters_(parameters), cursors_(terms.size(), 0), found_(terms.size()) {}

  std::vector<SearchResult> rank(std::span<const int32_t> candidates, int64_t topK) {
    if (topK == 0) return {};
    TopResults top(topK, candidates.size());
    for (const int32_t page : candidates) {
      const size_t count = findTerms(page);
      const uint64_t length = count == 0 ? 0 : pageLength(page);
      const std::span<const TermHit> hits(found_.data(), count);
      double score = length == 0 ? 0.0 : bm25Of(hits, length);
      if (length != 0 && count >= 2) {
        // A page that cannot be kept whatever its bonus is not decoded.
        if (!top.mayAdmit(score + kProximityFactor * maxBonus(hits))) continue;
        score += kProximityFactor * bonus(hits);
      }
      top.offer(page, score);
    }
    return std::move(top).take();
  }

 private:
  // Fills found_ with the terms that hold the page; returns how many.
  // REQUIRES: pages are asked for in ascending order.
  size_t findTerms(int32_t page) {
    size_t count = 0;
    for (size_t t = 0; t < terms_.size(); ++t) {
      const std::vector<int32_t>& ids = terms_[t].postings->pageIds;
      cursors_[t] = gallopTo(ids, cursors_[t], page);
      if (cursors_[t] < ids.size() && ids[cursors_[t]] == page)
        found_[count++] = {static_cast<uint32_t>(t), static_cast<uint32_t>(cursors_[t])};
    }
    return count;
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
      const double tf = term.postings->termFrequencies[hit.index];
      score += bm25TermScore(tf, term.idf, term.weight, parameters_.k1, norm);
    }
    return score;
  }

  uint16_t occurrences(const TermHit& hit) const { return terms_[hit.term].postings->termFrequencies[hit.index]; }

  // An upper bound of bonus(hits) from the term frequencies alone.
  double maxBonus(std::span<const TermHit> hits) const {
    for (const TermHit& hit : hits) {
      // A saturated frequency undercounts the positions: no bound then.
      if (occurrences(hit) == PostingColumn::kMaxTermFrequency) return std::numeric_limits<double>::infinity();
    }
    double bound = 0.0;
    if (hits.size() > kPairwiseProximityLimit) {
      // Positions are distinct, so each pairs with at most one later
      // position at each distance 1 .. 4.
      for (const TermHit& hit : hits) bound += occurrences(hit);
      bound *= kMaxBonusPerOccurrence / 2;
    } else {
      for (size_t i = 0; i < hits.size(); ++i)
        for (size_t j = i + 1; j < hits.size(); ++j)
          bound += std::min(occurrences(hits[i]), occurrences(hits[j])) * kMaxBonusPerOccurrence;
    }
    return bound * (1 + 1e-9) + 1e-9;  // room for the rounding of the exact sum
  }

  // The summed proximity bonus of every pair of terms found in the page.
  double bonus(std::span<const TermHit> hits) {
    if (positions_.size() < hits.size()) positions_.resize(hits.size());
    for (size_t h = 0; h < hits.size(); ++h) terms_[hits[h].term].postings->decodeInto(hits[h].index, positions_[h]);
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
  std::vector<size_t> cursors_;  // per term: where the last page was sought
  std::vector<TermHit> found_;   // the terms of the current page
  size_t segment_ = 0;           // the segment holding the last page asked for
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
