#pragma once
// PageTerms: the distinct (field, token) pairs of one page, each with the
// term ids it resolves to, so that a token repeated in a field is looked up
// in the term dictionary once per page and its ids are reused for every
// later occurrence.
//
// The tokens are views into the page's token lists and must outlive the
// page. Table entries of earlier pages are told apart by a page stamp, so
// starting a page costs nothing and memory is allocated only when a page has
// more tokens than any before it.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace velq {

struct PageTerm {
  static constexpr uint32_t kUnknown = UINT32_MAX;

  std::string_view token;
  uint64_t hash = 0;            // hashTerm(token)
  int field = -1;               // the caller's number for the token's field
  uint32_t bare = kUnknown;     // term id of the token, once known
  uint32_t fielded = kUnknown;  // term id of the field's term, once known
  // The page-postings slots of bare and fielded; kUnknown until the pair's
  // first occurrence has been handled.
  uint32_t bareSlot = kUnknown;
  uint32_t fieldedSlot = kUnknown;
};

class PageTerms {
 public:
  // Starts a page of at most `tokens` tokens; forgets the last page.
  void startPage(size_t tokens);

  // The index in terms() of (field, token), added at its first occurrence.
  uint32_t indexOf(int field, std::string_view token);

  // In order of first occurrence.
  std::vector<PageTerm>& terms() { return terms_; }

 private:
  struct Slot {
    uint32_t stamp = 0;  // the page stamp when the slot was filled
    uint32_t term = 0;   // index in terms_
  };
  std::vector<Slot> slots_;
  size_t mask_ = 0;
  uint32_t stamp_ = 0;
  std::vector<PageTerm> terms_;
};

}  // namespace velq
