#pragma once
// The choice of the next merge: which run of adjacent sealed segments the
// merge thread folds into one. Pure, so that the examples can be checked as a
// table without building segments.
//
// Rules:
//   * only segments marked mergeable take part (an offloaded segment keeps
//     its text in its own folder, so it is never merged; the others are);
//   * nothing is merged while the mergeable segments number at most
//     `trigger`;
//   * cap = max(total / 8, capFloor), total being the pages of the mergeable
//     segments;
//   * candidates are runs of 2 to maxWindow adjacent mergeable segments whose
//     page total is within the cap; the run that writes the fewest pages per
//     segment it removes (total / (count - 1)) wins, the first met (lower
//     start, then shorter run) on ties.
//
// Why that measure: a merge rewrites every page of its run, and each merge
// exists to take segments away. Pricing pages per segment removed makes runs
// of similar small segments merge all together (one rewrite instead of a
// cascade of pairs), while a segment joins a run only when it holds no more
// pages than the run writes per segment removed: a large one waits until the
// small ones beside it have merged into segments of about its size. Each
// page is rewritten a few times over the index's life instead of once per
// doubling.

#include <cstdint>
#include <optional>
#include <vector>

namespace velq {

struct MergeSegmentInfo {
  uint64_t pages = 0;
  bool mergeable = true;
};

struct MergeWindow {
  uint64_t start = 0;  // position of the first segment of the run
  uint64_t count = 0;  // segments in the run, 2 or more
  uint64_t pages = 0;  // their page total

  bool operator==(const MergeWindow&) const = default;
};

std::optional<MergeWindow> chooseMergeWindow(const std::vector<MergeSegmentInfo>& segments,
                                             uint64_t trigger, uint64_t maxWindow,
                                             uint64_t capFloor);

}  // namespace velq
