/*
 * Picks the next merge by trying every start position and growing a run one segment at a time,
 * stopping at an unmergeable segment, at maxWindow or at the end of the list. A first pass counts
 * the mergeable segments and their pages, which decide whether to merge at all and set the cap.
 */
#include "textindex/merge_window.h"

#include <algorithm>

namespace velq {

std::optional<MergeWindow> chooseMergeWindow(const std::vector<MergeSegmentInfo>& segments,
                                             uint64_t trigger, uint64_t maxWindow,
                                             uint64_t capFloor) {
  uint64_t mergeable = 0;
  uint64_t total = 0;
  for (const MergeSegmentInfo& segment : segments) {
    if (!segment.mergeable) continue;
    ++mergeable;
    total += segment.pages;
  }
  if (mergeable <= trigger) return std::nullopt;
  // For example, 400 mergeable pages and capFloor 64 give cap = max(50, 64) = 64.
  const uint64_t cap = std::max(total / 8, capFloor);

  std::optional<MergeWindow> best;
  for (uint64_t start = 0; start < segments.size(); ++start) {
    uint64_t sum = 0;
    for (uint64_t count = 1; count <= maxWindow && start + count <= segments.size(); ++count) {
      const MergeSegmentInfo& last = segments[start + count - 1];
      if (!last.mergeable) break;  // a run never spans an unmergeable segment
      sum += last.pages;
      // A single segment still adds its pages to sum, so the longer runs from this start include
      // it.
      if (count < 2 || sum > cap) continue;
      // sum / (count - 1) < best's, without division (exact, no rounding
      // turns a tie into a win).
      if (!best || static_cast<unsigned __int128>(sum) * (best->count - 1) <
                       static_cast<unsigned __int128>(best->pages) * (count - 1))
        best = MergeWindow{start, count, sum};
    }
  }
  return best;
}

}  // namespace velq
