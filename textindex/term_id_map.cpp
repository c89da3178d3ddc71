#include "textindex/term_id_map.h"

#include <stdexcept>

#include "textindex/term_hash.h"

namespace velq {

namespace {

constexpr uint64_t kHashBits = ~uint64_t{0xFFFFFFFF};

}  // namespace

uint64_t TermIdMap::probe(std::string_view term, uint64_t hash) const {
  const uint64_t mask = slots_.size() - 1;
  for (uint64_t i = hash & mask;; i = (i + 1) & mask) {
    const uint64_t slot = slots_[i];
    if (slot == 0) return i;
    if ((slot & kHashBits) == (hash & kHashBits) &&
        entries_[(slot & 0xFFFFFFFF) - 1].first == term)
      return i;
  }
}

TermIdMap::const_iterator TermIdMap::find(std::string_view term) const {
  return find(term, hashTerm(term));
}

TermIdMap::const_iterator TermIdMap::find(std::string_view term, uint64_t hash) const {
  if (slots_.empty()) return end();
  const uint64_t slot = slots_[probe(term, hash)];
  return slot == 0 ? end() : entries_.data() + ((slot & 0xFFFFFFFF) - 1);
}

uint32_t TermIdMap::at(std::string_view term) const {
  const const_iterator it = find(term);
  if (it == end()) throw std::out_of_range("TermIdMap::at");
  return it->second;
}

std::pair<TermIdMap::const_iterator, bool> TermIdMap::try_emplace(std::string_view term, uint32_t id) {
  return try_emplace(term, id, hashTerm(term));
}

std::pair<TermIdMap::const_iterator, bool> TermIdMap::try_emplace(std::string_view term, uint32_t id,
                                                                  uint64_t hash) {
  // At most three quarters full, so probes stay short.
  if (4 * (entries_.size() + 1) > 3 * slots_.size()) grow();
  const uint64_t at = probe(term, hash);
  if (slots_[at] != 0) return {entries_.data() + ((slots_[at] & 0xFFFFFFFF) - 1), false};
  entries_.emplace_back(std::string(term), id);
  slots_[at] = slotFor(hash, entries_.size() - 1);
  return {entries_.data() + (entries_.size() - 1), true};
}

void TermIdMap::reserve(uint64_t n) {
  if (n > entries_.capacity()) entries_.reserve(n);
  uint64_t slots = slots_.empty() ? 16 : slots_.size();
  while (4 * n > 3 * slots) slots *= 2;
  if (slots != slots_.size()) rehash(slots);
}

void TermIdMap::grow() { rehash(slots_.empty() ? 16 : 2 * slots_.size()); }

void TermIdMap::rehash(uint64_t slotCount) {
  std::vector<uint64_t> slots(slotCount, 0);
  const uint64_t mask = slots.size() - 1;
  for (uint64_t entry = 0; entry < entries_.size(); ++entry) {
    const uint64_t hash = hashTerm(entries_[entry].first);
    uint64_t i = hash & mask;
    while (slots[i] != 0) i = (i + 1) & mask;
    slots[i] = slotFor(hash, entry);
  }
  slots_ = std::move(slots);
}

}  // namespace velq
