#include "textindex/term_id_map.h"

#include <algorithm>
#include <iterator>
#include <ostream>
#include <stdexcept>

#include "textindex/term_hash.h"

namespace velq {

namespace {

constexpr uint64_t kHashBits = ~uint64_t{0xFFFFFFFF};
// slotIndex scales 32 hash bits, so there are never more slots than this.
constexpr uint64_t kMaxSlots = uint64_t{1} << 32;
// Where a long term's bytes start in longText_: 48 bits.
constexpr uint64_t kMaxLongText = uint64_t{1} << 48;

// Growth by a quarter rather than doubling: a dictionary read from a file is
// sized exactly, and its first new term should not double what it holds.
template <class T>
void makeRoomForOneMore(std::vector<T>& v, uint64_t more = 1) {
  if (v.size() + more <= v.capacity()) return;
  v.reserve(std::max<uint64_t>(v.size() + more, v.capacity() + v.capacity() / 4 + 16));
}

}  // namespace

std::ostream& operator<<(std::ostream& out, TermText text) { return out << text.view(); }

TermText TermIdMap::textOf(const Entry& entry) const {
  if (entry.length != kLong) return {entry.bytes, entry.length};
  uint32_t length = 0;
  uint64_t offset = 0;
  std::memcpy(&length, entry.bytes, 4);
  std::memcpy(&offset, entry.bytes + 4, 6);  // little-endian: the low 48 bits
  return {longText_.data() + offset, length};
}

uint32_t TermIdMap::idAt(uint64_t at) const {
  if (idRuns_.empty()) return static_cast<uint32_t>(at);
  const auto run = std::upper_bound(idRuns_.begin(), idRuns_.end(), at,
                                    [](uint64_t position, const IdRun& r) { return position < r.from; });
  return static_cast<uint32_t>(at) + (run == idRuns_.begin() ? 0 : std::prev(run)->shift);
}

bool TermIdMap::holds(const Entry& entry, std::string_view term) const {
  if (entry.length != kLong) {
    if (entry.length != term.size()) return false;
    // At most kInline bytes: a loop is cheaper than a call to memcmp.
    for (size_t i = 0; i < term.size(); ++i)
      if (entry.bytes[i] != term[i]) return false;
    return true;
  }
  return textOf(entry).view() == term;
}

uint64_t TermIdMap::probe(std::string_view term, uint64_t hash) const {
  const uint64_t count = slots_.size();
  for (uint64_t i = slotIndex(hash);; i = i + 1 == count ? 0 : i + 1) {
    const uint64_t slot = slots_[i];
    if (slot == 0) return i;
    if ((slot & kHashBits) == (hash & kHashBits) && holds(entries_[(slot & 0xFFFFFFFF) - 1], term))
      return i;
  }
}

TermIdMap::const_iterator TermIdMap::find(std::string_view term) const {
  return find(term, hashTerm(term));
}

TermIdMap::const_iterator TermIdMap::find(std::string_view term, uint64_t hash) const {
  if (slots_.empty()) return end();
  const uint64_t slot = slots_[probe(term, hash)];
  return slot == 0 ? end() : const_iterator(this, (slot & 0xFFFFFFFF) - 1);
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
  if (slots_[at] != 0) return {const_iterator(this, (slots_[at] & 0xFFFFFFFF) - 1), false};
  // Entry positions live in 32 bits of a slot.
  if (entries_.size() >= 0xFFFFFFFFu) throw std::length_error("TermIdMap: too many terms");
  const uint64_t position = entries_.size();
  const uint32_t shift = id - static_cast<uint32_t>(position);
  const bool newRun = shift != (idRuns_.empty() ? 0 : idRuns_.back().shift);
  // Room first, so that a failed allocation leaves the map as it was.
  makeRoomForOneMore(entries_);
  if (newRun) makeRoomForOneMore(idRuns_);
  Entry entry{};
  if (term.size() <= kInline) {
    entry.length = static_cast<uint8_t>(term.size());
    if (!term.empty()) std::memcpy(entry.bytes, term.data(), term.size());
  } else {
    if (term.size() > 0xFFFFFFFFu || longText_.size() + term.size() > kMaxLongText)
      throw std::length_error("TermIdMap: term text too large");
    const uint32_t length = static_cast<uint32_t>(term.size());
    const uint64_t offset = longText_.size();
    makeRoomForOneMore(longText_, term.size());
    longText_.insert(longText_.end(), term.begin(), term.end());
    entry.length = kLong;
    std::memcpy(entry.bytes, &length, 4);
    std::memcpy(entry.bytes + 4, &offset, 6);
  }
  if (newRun) idRuns_.push_back({position, shift});
  entries_.push_back(entry);
  slots_[at] = slotFor(hash, entries_.size() - 1);
  return {const_iterator(this, entries_.size() - 1), true};
}

void TermIdMap::reserve(uint64_t n, uint64_t longBytes) {
  if (n > entries_.capacity()) entries_.reserve(n);
  if (longBytes > longText_.capacity()) longText_.reserve(longBytes);
  // Room for an eighth more before the first growth: a service that goes on
  // indexing after its load does not grow at its first new term.
  if (4 * n <= 3 * slots_.size()) return;
  rehash(std::min<uint64_t>(kMaxSlots, std::max<uint64_t>(16, n + n / 2)));
}

void TermIdMap::grow() {
  if (slots_.size() == kMaxSlots) return;
  rehash(slots_.empty() ? 16 : std::min<uint64_t>(kMaxSlots, slots_.size() + slots_.size() / 2));
}

void TermIdMap::rehash(uint64_t slotCount) {
  std::vector<uint64_t>().swap(slots_);  // not held twice at the peak
  slots_.assign(slotCount, 0);
  for (uint64_t entry = 0; entry < entries_.size(); ++entry) {
    const uint64_t hash = hashTerm(textOf(entries_[entry]).view());
    uint64_t i = slotIndex(hash);
    while (slots_[i] != 0) i = i + 1 == slotCount ? 0 : i + 1;
    slots_[i] = slotFor(hash, entry);
  }
}

uint64_t TermIdMap::heldBytes() const {
  return slots_.capacity() * sizeof(uint64_t) + entries_.capacity() * sizeof(Entry) + longText_.capacity() +
         idRuns_.capacity() * sizeof(IdRun);
}

}  // namespace velq
