#pragma once
// PageTerms: one page's terms as the tokeniser hands them over, kept as the
// distinct (field, token) pairs of the page, each with the term ids it
// resolves to, and the page's occurrences in text order as indexes of those
// pairs. A token repeated in a field is looked up in the term dictionary
// once per page and its ids are reused for every later occurrence.
//
// Each distinct token's bytes are copied once, into an arena kept with the
// table; no token is held on its own. Table entries of earlier pages are
// told apart by a page stamp, so starting a page costs nothing, and the table
// grows with the number of distinct pairs: after the first large page,
// nothing is allocated any more.
//
// One object per adding thread: it is filled before the index's writer lock
// is taken and read under it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velq {

struct PageTerm {
  static constexpr uint32_t kUnknown = UINT32_MAX;

  std::string_view token;       // valid from finishPage to the next startPage
  uint64_t hash = 0;            // hashTerm(token)
  int field = -1;               // the caller's number for the token's field
  uint32_t bare = kUnknown;     // term id of the token, once known
  uint32_t fielded = kUnknown;  // term id of the field's term, once known
  // The page-postings slots of bare and fielded; kUnknown until the pair's
  // first occurrence has been handled.
  uint32_t bareSlot = kUnknown;
  uint32_t fieldedSlot = kUnknown;
  // Where the token's bytes are in the arena.
  size_t length = 0;
  size_t offset = 0;
};

class PageTerms {
 public:
  // Starts a page; forgets the last page.
  void startPage();

  // Records the next occurrence of (field, token); the token's bytes are
  // copied at its first occurrence only. Returns the pair's index in terms().
  uint32_t add(int field, std::string_view token);

  // Ends the page: every PageTerm::token views its bytes from here on.
  void finishPage();

  // Distinct pairs, in order of first occurrence.
  std::vector<PageTerm>& terms() { return terms_; }
  // Position -> index in terms() of the pair met there.
  const std::vector<uint32_t>& occurrences() const { return occurrences_; }

 private:
  struct Slot {
    uint32_t stamp = 0;  // the page stamp when the slot was filled
    uint32_t term = 0;   // index in terms_
  };
  static uint64_t slotKey(uint64_t hash, int field) {
    // Mixes the field in for the table only; PageTerm::hash stays the token's.
    return hash ^ (static_cast<uint64_t>(field + 1) * 0x9E3779B97F4A7C15ull);
  }
  // Doubles the table and puts this page's pairs back in.
  void grow();

  std::vector<Slot> slots_;
  size_t mask_ = 0;
  uint32_t stamp_ = 0;
  std::vector<PageTerm> terms_;
  std::vector<uint32_t> occurrences_;
  std::string bytes_;  // the distinct tokens' bytes, one after another
};

}  // namespace velq
