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
//     page total is within the cap; the smallest total wins, the first met
//     (lower start, then shorter run) on ties.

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
