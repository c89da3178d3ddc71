#include "textindex/page_terms.h"

#include <algorithm>
#include <bit>

#include "textindex/term_hash.h"

namespace velq {

void PageTerms::startPage(size_t tokens) {
  terms_.clear();
  // At most half full, so probes stay short.
  const size_t capacity = std::bit_ceil(std::max<size_t>(2 * tokens, 64));
  if (slots_.size() < capacity) {
    slots_.assign(capacity, Slot{});
    stamp_ = 0;
  }
  if (++stamp_ == 0) {
    // The stamp wrapped: slots filled 2^32 pages ago would look current.
    std::fill(slots_.begin(), slots_.end(), Slot{});
    stamp_ = 1;
  }
  mask_ = capacity - 1;
}

uint32_t PageTerms::indexOf(int field, std::string_view token) {
  const uint64_t hash = hashTerm(token);
  // Mixes the field in for the table only; PageTerm::hash stays the token's.
  const uint64_t key = hash ^ (static_cast<uint64_t>(field + 1) * 0x9E3779B97F4A7C15ull);
  for (size_t i = (key >> 7) & mask_;; i = (i + 1) & mask_) {
    Slot& slot = slots_[i];
    if (slot.stamp != stamp_) {
      slot.stamp = stamp_;
      slot.term = static_cast<uint32_t>(terms_.size());
      PageTerm& term = terms_.emplace_back();
      term.token = token;
      term.hash = hash;
      term.field = field;
      return slot.term;
    }
    const PageTerm& term = terms_[slot.term];
    if (term.hash == hash && term.field == field && term.token == token) return slot.term;
  }
}

}  // namespace velq
