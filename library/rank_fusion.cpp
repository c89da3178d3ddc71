#include "library/rank_fusion.h"

#include <algorithm>
#include <unordered_map>

std::vector<RankedResult> reciprocalRankFusion(const std::vector<std::vector<int32_t>>& lists, int32_t k) {
  std::vector<RankedResult> fused;
  std::unordered_map<int32_t, size_t> slot;  // page id -> position in fused
  for (const auto& list : lists) {
    for (size_t r = 0; r < list.size(); ++r) {
      // In 64 bits: a large k plus a long list must not wrap to a negative
      // or zero divisor.
      const int64_t divisor = static_cast<int64_t>(k) + static_cast<int64_t>(r) + 1;
      const double contribution = divisor == 0 ? 0.0 : 1.0 / static_cast<double>(divisor);
      auto [it, inserted] = slot.try_emplace(list[r], fused.size());
      if (inserted) fused.push_back({list[r], 0.0});
      fused[it->second].score += contribution;
    }
  }
  std::stable_sort(fused.begin(), fused.end(),
                   [](const RankedResult& a, const RankedResult& b) { return a.score > b.score; });
  return fused;
}
