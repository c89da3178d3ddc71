#include "textindex/page_terms.h"

#include <algorithm>

#include "textindex/term_hash.h"

namespace velq {

namespace {

constexpr size_t kFirstSlots = 256;

// Tokens are mostly a few bytes long: a plain loop beats a call to memcmp.
inline bool sameBytes(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

}  // namespace

void PageTerms::startPage() {
  terms_.clear();
  occurrences_.clear();
  bytes_.clear();
  if (slots_.empty()) {
    slots_.assign(kFirstSlots, Slot{});
    mask_ = kFirstSlots - 1;
    stamp_ = 0;
  }
  if (++stamp_ == 0) {
    // The stamp wrapped: slots filled 2^32 pages ago would look current.
    std::fill(slots_.begin(), slots_.end(), Slot{});
    stamp_ = 1;
  }
}

void PageTerms::grow() {
  slots_.assign(slots_.size() * 2, Slot{});
  mask_ = slots_.size() - 1;
  for (uint32_t index = 0; index < terms_.size(); ++index) {
    size_t i = (slotKey(terms_[index].hash, terms_[index].field) >> 7) & mask_;
    while (slots_[i].stamp == stamp_) i = (i + 1) & mask_;
    slots_[i] = {stamp_, index};
  }
}

uint32_t PageTerms::add(int field, std::string_view token) {
  const uint64_t hash = hashTerm(token);
  const uint64_t key = slotKey(hash, field);
  for (size_t i = (key >> 7) & mask_;; i = (i + 1) & mask_) {
    Slot& slot = slots_[i];
    if (slot.stamp != stamp_) {
      const auto index = static_cast<uint32_t>(terms_.size());
      PageTerm& term = terms_.emplace_back();
      term.hash = hash;
      term.field = field;
      term.length = token.size();
      term.offset = bytes_.size();
      bytes_.append(token);
      // Filled last, so that a failed allocation leaves no slot naming a
      // pair that is not there.
      slot = {stamp_, index};
      occurrences_.push_back(index);
      // At most half full, so probes stay short.
      if (2 * terms_.size() > slots_.size()) grow();
      return index;
    }
    const PageTerm& term = terms_[slot.term];
    if (term.hash == hash && term.field == field && term.length == token.size() &&
        sameBytes(bytes_.data() + term.offset, token.data(), token.size())) {
      occurrences_.push_back(slot.term);
      return slot.term;
    }
  }
}

void PageTerms::finishPage() {
  for (PageTerm& term : terms_) term.token = std::string_view(bytes_.data() + term.offset, term.length);
}

}  // namespace velq
