#pragma once
// How much page text the service takes from one file. A small PDF can hold
// one content stream shared by tens of thousands of pages, so its text can be
// a thousand times its size; past the budget the rest of the file is left
// out, so that one such file costs the service (and the index on disk) a
// bounded amount.

#include <cstdint>
#include <string>
#include <vector>

#include "ingest/pdf_text.h"

namespace velq {

// Far above any real document (a 2,000-page book holds a few MiB of text).
inline constexpr uint64_t kDefaultMaxFileTextBytes = uint64_t{64} << 20;

// Hands out a file's budget page by page, in page order: a page is kept whole
// while it fits; the first page that does not fit keeps the bytes left (its
// caller cuts them back to a character boundary) and every page after it is
// dropped.
class PageTextBudget {
 public:
  explicit PageTextBudget(uint64_t bytes) : left_(bytes) {}

  struct Share {
    uint64_t bytes = 0;      // of the page's text, from its start
    bool page_kept = false;  // false: the page is left out entirely
  };
  Share take(uint32_t page_number, uint64_t text_bytes);

  // The number of the first page cut or left out; 0 while everything fitted.
  uint32_t first_cut_page() const { return first_cut_page_; }

 private:
  uint64_t left_;
  uint32_t first_cut_page_ = 0;
};

// Applies a budget of `bytes` to pages (in page order), cutting the page that
// crosses it at a UTF-8 character boundary. Returns the first page cut or
// dropped, 0 when everything fitted.
uint32_t keep_page_text_within(std::vector<PdfPage>& pages, uint64_t bytes);

// The one line logged for a file whose text was cut.
std::string text_cut_line(const std::string& path, uint64_t bytes, uint32_t first_cut_page);
// The one line logged for a storage item whose PDFs' text together was cut,
// first at that page of the PDF at path.
std::string item_text_cut_line(const std::string& item_key, const std::string& path, uint64_t bytes,
                               uint32_t first_cut_page);

}  // namespace velq
