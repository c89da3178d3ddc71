#include "textindex/page_token_ids.h"

#include <algorithm>
#include <bit>

namespace velq {

void PageTokenIds::startPage(size_t tokens) {
  // At most half full, so probes stay short.
  const size_t capacity = std::bit_ceil(std::max<size_t>(2 * tokens, 64));
  if (entries_.size() < capacity) {
    entries_.assign(capacity, Entry{});
    stamp_ = 0;
  }
  if (++stamp_ == 0) {
    // The stamp wrapped: entries from 2^32 pages ago would look current.
    for (Entry& entry : entries_) entry.stamp = 0;
    stamp_ = 1;
  }
  mask_ = capacity - 1;
}

}  // namespace velq
