#pragma once
// TermIdMap: term -> term id, the index's in-memory term dictionary.
//
// Open addressing over a flat array of 8-byte slots; each slot holds 32 bits
// of the term's hash and the position of its entry in an insertion-ordered
// array of 12-byte entries. An entry holds, for a term of up to kInline
// bytes (most terms), the term's bytes themselves; a longer term's bytes go
// to one shared character array and the entry says where. Ids are not held
// per entry: an id is its entry's position plus an offset that changes only
// where an insert broke the run (a term repeated in a dictionary file makes
// later ids run one ahead of the positions); those changes are listed. A lookup
// usually reads one slot and one entry, and compares bytes only when the
// stored hash bits match. The indexing path looks up every distinct token of
// every page here, so the number of memory reads per lookup is what matters;
// an index keeps its dictionary for its whole run, so bytes per term matter
// too (a string and an id per term took 40 bytes before the text).
//
// Iterators name an entry by its position; dereferenced they give the term
// (TermText, a view of the bytes held here) and its id by value.
//
// Threads: lookups (find, at, count, iteration) only read and may run on any
// number of threads at once; an insert may grow every array, so it must not
// run while anyone else looks up, and it invalidates every iterator and
// TermText. (InvertedIndex: the writer looks up without the term lock and
// inserts under it exclusively; readers look up under it shared. The writer
// is the only inserter, so its unlocked lookups never meet an insert.)

#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "textindex/load_early.h"

namespace velq {

// A term's bytes as the map holds them; valid until the map's next insert.
// Reads as a std::string_view, and converts to std::string where one is
// wanted.
class TermText {
 public:
  TermText(const char* data, size_t size) : data_(data), size_(size) {}
  std::string_view view() const { return {data_, size_}; }
  operator std::string_view() const { return view(); }     // NOLINT
  operator std::string() const { return std::string(view()); }  // NOLINT
  const char* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  friend bool operator==(TermText a, std::string_view b) { return a.view() == b; }
  friend bool operator==(TermText a, TermText b) { return a.view() == b.view(); }
  friend std::ostream& operator<<(std::ostream& out, TermText text);

 private:
  const char* data_;
  size_t size_;
};

class TermIdMap {
 public:
  struct value_type {
    TermText first;
    uint32_t second;
  };

  class const_iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = TermIdMap::value_type;
    using difference_type = std::ptrdiff_t;
    using reference = value_type;
    struct pointer {
      value_type value;
      const value_type* operator->() const { return &value; }
    };

    const_iterator() = default;
    value_type operator*() const { return map_->entryValue(at_); }
    pointer operator->() const { return {**this}; }
    value_type operator[](difference_type n) const { return map_->entryValue(at_ + static_cast<uint64_t>(n)); }
    const_iterator& operator++() { ++at_; return *this; }
    const_iterator operator++(int) { const_iterator old = *this; ++at_; return old; }
    const_iterator& operator+=(difference_type n) { at_ += static_cast<uint64_t>(n); return *this; }
    friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
    friend difference_type operator-(const_iterator a, const_iterator b) {
      return static_cast<difference_type>(a.at_ - b.at_);
    }
    friend bool operator==(const_iterator a, const_iterator b) { return a.at_ == b.at_; }
    friend auto operator<=>(const_iterator a, const_iterator b) { return a.at_ <=> b.at_; }

   private:
    friend class TermIdMap;
    const_iterator(const TermIdMap* map, uint64_t at) : map_(map), at_(at) {}
    const TermIdMap* map_ = nullptr;
    uint64_t at_ = 0;
  };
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
    if (!slots_.empty()) loadEarly(&slots_[slotIndex(hash)]);
  }
  void prefetchEntry(uint64_t hash) const {
    if (slots_.empty()) return;
    const uint64_t slot = slots_[slotIndex(hash)];
    if (slot != 0) loadEarly(&entries_[(slot & 0xFFFFFFFF) - 1]);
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
  // (which would hold it twice at its peak). longBytes: bytes of the terms
  // longer than kInline among them, when known.
  void reserve(uint64_t n, uint64_t longBytes = 0);

  uint64_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  // Entries in insertion order.
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, entries_.size()}; }

  // Terms of up to this many bytes are held inside their entry.
  static constexpr size_t kInline = 11;
  // Bytes the map holds (slots, entries, long terms' bytes, id changes).
  uint64_t heldBytes() const;

 private:
  // 12 bytes: the length (0..kInline) and the bytes, or kLong, the length
  // (uint32) and the offset in longText_ (48 bits).
  struct Entry {
    uint8_t length;
    char bytes[kInline];
  };
  static_assert(sizeof(Entry) == 12);
  static constexpr uint8_t kLong = 0xFF;
  // From entry position `from` on, id = position + shift (mod 2^32).
  struct IdRun {
    uint64_t from;
    uint32_t shift;
  };

  TermText textOf(const Entry& entry) const;
  bool holds(const Entry& entry, std::string_view term) const;
  uint32_t idAt(uint64_t at) const;
  value_type entryValue(uint64_t at) const { return {textOf(entries_[at]), idAt(at)}; }

  // The slot a hash starts probing at: its low 32 bits scaled to the number
  // of slots (any number of them, not only powers of two, so that a
  // dictionary read from a file gets slots for its size rather than up to
  // twice that).
  uint64_t slotIndex(uint64_t hash) const {
    return (uint64_t{static_cast<uint32_t>(hash)} * slots_.size()) >> 32;
  }
  // slots_[i]: 0 when empty, else (32 hash bits << 32) | (entry index + 1).
  static uint64_t slotFor(uint64_t hash, uint64_t entry) { return (hash & ~uint64_t{0xFFFFFFFF}) | (entry + 1); }
  // The slot index where term is, or the empty one where it would go.
  uint64_t probe(std::string_view term, uint64_t hash) const;
  // Doubles the slot array (at least 16 slots) and reinserts every entry.
  void grow();
  // Reinserts every entry into slotCount slots (at most 2^32).
  void rehash(uint64_t slotCount);

  std::vector<uint64_t> slots_;
  std::vector<Entry> entries_;
  std::vector<char> longText_;
  std::vector<IdRun> idRuns_;  // ascending from; none when every id is its position
};

}  // namespace velq
