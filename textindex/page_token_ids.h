#pragma once
// PageTokenIds: a page-local table from a token to its bare term id, so that
// a token repeated on a page is looked up in the term dictionary only once.
//
// The tokens are views into the page's token lists and must outlive the
// page. Entries of earlier pages are told apart by a page stamp, so starting
// a page costs nothing and the table is allocated only when a page has more
// tokens than any before it.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "textindex/term_hash.h"

namespace velq {

class PageTokenIds {
 public:
  // Starts a page of at most `tokens` distinct tokens; forgets the last page.
  void startPage(size_t tokens);

  // The id stored for token on this page; on the first call for a token,
  // stores and returns makeId().
  template <class MakeId>
  uint32_t idOf(std::string_view token, MakeId&& makeId) {
    const uint64_t hash = hashTerm(token);
    for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
      Entry& entry = entries_[i];
      if (entry.stamp != stamp_) {
        entry.id = makeId();
        entry.token = token;
        entry.hash = hash;
        entry.stamp = stamp_;
        return entry.id;
      }
      if (entry.hash == hash && entry.token == token) return entry.id;
    }
  }

 private:
  struct Entry {
    std::string_view token;
    uint64_t hash = 0;
    uint32_t id = 0;
    uint32_t stamp = 0;  // the page stamp when the entry was filled
  };
  std::vector<Entry> entries_;
  size_t mask_ = 0;
  uint32_t stamp_ = 0;
};

}  // namespace velq
