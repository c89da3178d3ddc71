/*
 * Implements the ranking arithmetic declared in ranking.h: BM25 idf, the proximity bonuses and
 * best-results selection. proximityBonus sweeps two ascending position lists once, while
 * proximityBonusOfAll merges every term's positions into the caller's scratch and pairs each with
 * later positions of other terms. TopResults keeps every offer when unbounded, otherwise a heap
 * whose front is the worst kept result, and take sorts the survivors best first.
 */
#include "textindex/ranking.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace velq {

double bm25Idf(int64_t pages, int64_t documentFrequency) {
  const double df = static_cast<double>(documentFrequency);
  // Worked example: 10 pages, df 2 gives ln(1 + 8.5 / 2.5) = ln(4.4), about 1.48.
  return std::log(1.0 + (static_cast<double>(pages - documentFrequency) + 0.5) / (df + 0.5));
}

double proximityBonus(std::span<const int32_t> a, std::span<const int32_t> b) {
  double bonus = 0.0;
  size_t low = 0;
  for (const int32_t p : a) {
    // 64-bit: positions near the int32 limits must not overflow the window.
    const int64_t from = int64_t{p} - kProximityWindow;
    const int64_t to = int64_t{p} + kProximityWindow;
    while (low < b.size() && b[low] < from) ++low;
    for (size_t k = low; k < b.size() && b[k] <= to; ++k) {
      const int64_t distance = std::llabs(int64_t{p} - b[k]);
      // Equal positions lie in the window but add nothing.
      if (distance > 0) bonus += 1.0 / static_cast<double>(distance);
    }
  }
  return bonus;
}

double proximityBonusOfAll(std::span<const std::vector<int32_t>> positions,
                           std::vector<std::pair<int32_t, uint32_t>>& scratch) {
  scratch.clear();
  for (size_t term = 0; term < positions.size(); ++term)
    for (const int32_t p : positions[term]) scratch.emplace_back(p, static_cast<uint32_t>(term));
  std::sort(scratch.begin(), scratch.end());
  double bonus = 0.0;
  for (size_t i = 0; i < scratch.size(); ++i) {
    const int64_t to = int64_t{scratch[i].first} + kProximityWindow;
    // Only later positions are paired, so each pair counts once. For example, term 0 at 3 and term
    // 1 at 5 add 1/2.
    for (size_t k = i + 1; k < scratch.size() && scratch[k].first <= to; ++k) {
      if (scratch[k].second == scratch[i].second) continue;  // pairs of two different terms only
      const int64_t distance = int64_t{scratch[k].first} - scratch[i].first;
      if (distance > 0) bonus += 1.0 / static_cast<double>(distance);
    }
  }
  return bonus;
}

TopResults::TopResults(int64_t limit, size_t expected)
    : bounded_(limit >= 0 && static_cast<uint64_t>(limit) < expected),
      limit_(bounded_ ? static_cast<size_t>(limit) : expected) {
  kept_.reserve(limit_);
}

// REQUIRES: result ranks before the worst kept one when the heap is full.
void TopResults::admit(const SearchResult& result) {
  if (!bounded_) {
    kept_.push_back(result);
    return;
  }
  // A max-heap under "ranks before": the front is the worst kept result.
  if (kept_.size() < limit_) {
    kept_.push_back(result);
    std::push_heap(kept_.begin(), kept_.end());
  } else {
    // The worst result goes to the back and is overwritten; offer already checked that the new
    // result ranks before it.
    std::pop_heap(kept_.begin(), kept_.end());
    kept_.back() = result;
    std::push_heap(kept_.begin(), kept_.end());
  }
}

std::vector<SearchResult> TopResults::take() && {
  std::sort(kept_.begin(), kept_.end());
  return std::move(kept_);
}

}  // namespace velq
