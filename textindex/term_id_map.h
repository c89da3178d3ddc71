#pragma once
// TermIdMap: term -> term id, the index's in-memory term dictionary.
//
// Open addressing over a flat array of 8-byte slots; each slot holds 32 bits
// of the term's hash and the position of its entry in an insertion-ordered
// vector of (term, id) pairs. A lookup usually reads one slot and one entry,
// and compares bytes only when the stored hash bits match. The indexing path
// looks up every distinct token of every page here, so the number of memory
// reads per lookup is what matters.
//
// Threads: lookups (find, at, count, iteration) only read and may run on any
// number of threads at once; an insert may grow both arrays, so it must not
// run while anyone else looks up. (InvertedIndex: the writer looks up without
// the term lock and inserts under it exclusively; readers look up under it
// shared. The writer is the only inserter, so its unlocked lookups never meet
// an insert.)

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velq {

class TermIdMap {
 public:
  using value_type = std::pair<std::string, uint32_t>;
  using const_iterator = const value_type*;
  using iterator = const_iterator;

  TermIdMap() = default;

  // The entry of term, or end().
  const_iterator find(std::string_view term) const;
  // The same, for a caller that has hashTerm(term) already.
  const_iterator find(std::string_view term, uint64_t hash) const;

  // Hints for a caller about to look up many terms: start loading the slot
  // where a term of this hash would be, or (once that slot is loaded) the
  // entry it names. They change nothing and never fault.
  void prefetchSlot(uint64_t hash) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
  }
  void prefetchEntry(uint64_t hash) const {
    if (slots_.empty()) return;
    const uint64_t slot = slots_[hash & (slots_.size() - 1)];
    if (slot != 0) __builtin_prefetch(&entries_[(slot & 0xFFFFFFFF) - 1]);
  }
  // The id of term; throws std::out_of_range when absent.
  uint32_t at(std::string_view term) const;
  uint64_t count(std::string_view term) const { return find(term) == end() ? 0 : 1; }

  // Inserts (term, id) unless term is present; the entry of term and whether
  // it was inserted. Invalidates every iterator when it inserts.
  std::pair<const_iterator, bool> try_emplace(std::string_view term, uint32_t id);
  // The same, for a caller that has hashTerm(term) already.
  std::pair<const_iterator, bool> try_emplace(std::string_view term, uint32_t id, uint64_t hash);
  std::pair<const_iterator, bool> emplace(std::string_view term, uint32_t id) {
    return try_emplace(term, id);
  }

  // Makes room for n entries in all, so that inserting up to n moves
  // nothing; a dictionary read from a file is sized once instead of doubling
  // (which would hold it twice at its peak).
  void reserve(uint64_t n);

  uint64_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  // Entries in insertion order.
  const_iterator begin() const { return entries_.data(); }
  const_iterator end() const { return entries_.data() + entries_.size(); }

 private:
  // slots_[i]: 0 when empty, else (32 hash bits << 32) | (entry index + 1).
  static uint64_t slotFor(uint64_t hash, uint64_t entry) { return (hash & ~uint64_t{0xFFFFFFFF}) | (entry + 1); }
  // The slot index where term is, or the empty one where it would go.
  uint64_t probe(std::string_view term, uint64_t hash) const;
  // Doubles the slot array (at least 16 slots) and reinserts every entry.
  void grow();
  // Reinserts every entry into slotCount (a power of two) slots.
  void rehash(uint64_t slotCount);

  std::vector<uint64_t> slots_;
  std::vector<value_type> entries_;
};

}  // namespace velq
