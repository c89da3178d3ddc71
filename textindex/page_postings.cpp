/*
 * Groups a page's occurrences by slot with a counting sort, and resets only the entries the page
 * touched.
 */
#include "textindex/page_postings.h"

namespace velq {

void PagePostings::group() {
  starts_.resize(terms_.size() + 1);
  size_t sum = 0;
  // For example, counts 2 and 1 give starts 0, 2 and 3, so slot 1's positions fill grouped_[2..3).
  for (size_t slot = 0; slot < terms_.size(); ++slot) {
    starts_[slot] = sum;
    sum += counts_[slot];
  }
  starts_[terms_.size()] = sum;
  grouped_.resize(sum);
  cursors_.assign(starts_.begin(), starts_.end() - 1);
  for (const auto& [slot, position] : occurrences_) grouped_[cursors_[slot]++] = position;
}

void PagePostings::clear() {
  for (uint32_t termId : terms_) slotOfTerm_[termId] = kNoSlot;
  terms_.clear();
  counts_.clear();
  occurrences_.clear();
}

}  // namespace velq
