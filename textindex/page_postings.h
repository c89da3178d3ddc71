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
// The buffers are kept from page to page: after the first pages nothing is
// allocated any more unless a page is larger than any before it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace velq {

class PagePostings {
 public:
  // Records one occurrence of termId at position.
  void add(uint32_t termId, int32_t position) {
    if (termId >= slotOfTerm_.size()) slotOfTerm_.resize(static_cast<size_t>(termId) + 1, kNoSlot);
    uint32_t& slot = slotOfTerm_[termId];
    if (slot == kNoSlot) {
      slot = static_cast<uint32_t>(terms_.size());
      terms_.push_back(termId);
      counts_.push_back(0);
    }
    ++counts_[slot];
    occurrences_.emplace_back(slot, position);
  }

  // Calls emit(termId, positions) once per distinct term, in the order of
  // each term's first occurrence, then forgets the page.
  template <class Emit>
  void drain(Emit&& emit) {
    groupBySlot();
    for (size_t slot = 0; slot < terms_.size(); ++slot) {
      const size_t begin = starts_[slot];
      emit(terms_[slot], std::span<const int32_t>(grouped_.data() + begin, starts_[slot + 1] - begin));
    }
    clear();
  }

  // Forgets the page without emitting anything.
  void clear();

 private:
  static constexpr uint32_t kNoSlot = UINT32_MAX;

  // Stable counting sort of the occurrences by slot into grouped_.
  void groupBySlot();

  std::vector<uint32_t> slotOfTerm_;  // term id -> slot on this page, kNoSlot when absent
  std::vector<uint32_t> terms_;       // slot -> term id
  std::vector<uint32_t> counts_;      // slot -> occurrences
  std::vector<std::pair<uint32_t, int32_t>> occurrences_;  // (slot, position), as added
  std::vector<size_t> starts_;        // slot -> first index in grouped_; one more at the end
  std::vector<size_t> cursors_;       // slot -> next index to fill in grouped_
  std::vector<int32_t> grouped_;      // positions, slot after slot
};

}  // namespace velq
