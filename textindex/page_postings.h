#pragma once
// PagePostings: one page's token occurrences, gathered by term id so that
// each distinct term of the page reaches its column once, with all of its
// positions, instead of once per occurrence.
//
// A term's positions come out in the order they were added; the indexer adds
// them in ascending order (one position counter runs across all fields), so
// a term met under several roles on one page (a bare term in two fields, or a
// bare term that is also another token's field term) gets the union of its
// positions, ascending.
//
// Use: slotOf for each term id met, addAt for each occurrence, then group,
// then read termAt / positionsAt for every slot below termCount, then clear.
// The buffers are kept from page to page: after the first pages nothing is
// allocated any more unless a page is larger than any before it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "textindex/load_early.h"

namespace velq {

class PagePostings {
 public:
  // The page-local slot of termId, created at the term's first call.
  uint32_t slotOf(uint32_t termId) {
    if (termId >= slotOfTerm_.size()) slotOfTerm_.resize(static_cast<size_t>(termId) + 1, kNoSlot);
    uint32_t& slot = slotOfTerm_[termId];
    if (slot == kNoSlot) {
      // Set last, so that a failed push leaves nothing for clear to miss.
      const auto next = static_cast<uint32_t>(terms_.size());
      terms_.push_back(termId);
      counts_.push_back(0);
      slot = next;
    }
    return slot;
  }
  // Starts loading what slotOf(termId) will read.
  void prefetch(uint32_t termId) const {
    if (termId < slotOfTerm_.size()) loadEarly(&slotOfTerm_[termId]);
  }

  // Records one occurrence of the slot's term at position.
  void addAt(uint32_t slot, int32_t position) {
    ++counts_[slot];
    occurrences_.emplace_back(slot, position);
  }

  // Sorts the occurrences by slot, keeping their order within a slot.
  void group();

  // After group: the slots are 0 .. termCount() - 1, in order of each term's
  // first slotOf.
  size_t termCount() const { return terms_.size(); }
  uint32_t termAt(size_t slot) const { return terms_[slot]; }
  std::span<const int32_t> positionsAt(size_t slot) const {
    return {grouped_.data() + starts_[slot], starts_[slot + 1] - starts_[slot]};
  }

  // Forgets the page.
  void clear();

 private:
  static constexpr uint32_t kNoSlot = UINT32_MAX;

  std::vector<uint32_t> slotOfTerm_;  // term id -> slot on this page, kNoSlot when absent
  std::vector<uint32_t> terms_;       // slot -> term id
  std::vector<uint32_t> counts_;      // slot -> occurrences
  std::vector<std::pair<uint32_t, int32_t>> occurrences_;  // (slot, position), as added
  std::vector<size_t> starts_;        // slot -> first index in grouped_; one more at the end
  std::vector<size_t> cursors_;       // slot -> next index to fill in grouped_
  std::vector<int32_t> grouped_;      // positions, slot after slot
};

}  // namespace velq
