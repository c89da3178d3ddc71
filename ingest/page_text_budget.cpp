/*
 * Hands out one file's page-text budget page by page and builds the log lines for a cut;
 * keep_page_text_within drives a PageTextBudget over a page vector, trimming the page that crosses
 * the budget and dropping every page after it.
 */
#include "ingest/page_text_budget.h"

#include <algorithm>

#include "common/text_util.h"

namespace velq {

PageTextBudget::Share PageTextBudget::take(uint32_t page_number, uint64_t text_bytes) {
  // Once a page has been cut, every later page gets an empty share, so the caller drops it.
  if (first_cut_page_ != 0) return {};
  if (text_bytes <= left_) {
    left_ -= text_bytes;
    return {text_bytes, true};
  }
  first_cut_page_ = page_number;
  // Example: with 10 bytes left, a 25-byte page gets a share of 10 and is kept; with 0 left, it is
  // dropped.
  Share share{left_, left_ > 0};
  left_ = 0;
  return share;
}

uint32_t keep_page_text_within(std::vector<PdfPage>& pages, uint64_t bytes) {
  PageTextBudget budget(bytes);
  size_t kept = 0;
  for (PdfPage& page : pages) {
    PageTextBudget::Share share = budget.take(page.number, page.text.size());
    if (!share.page_kept) break;
    // The cut length can come out below share.bytes so that no UTF-8 character is split.
    if (share.bytes < page.text.size()) page.text.resize(utf8_cut_length(page.text, share.bytes));
    ++kept;
  }
  pages.resize(kept);
  return budget.first_cut_page();
}

std::string text_cut_line(const std::string& path, uint64_t bytes, uint32_t first_cut_page) {
  return "[Index] " + path + " holds more than " + std::to_string(bytes) +
         " bytes of page text (QUILLMERE_MAX_FILE_TEXT_BYTES): its text is cut at page " +
         std::to_string(first_cut_page) + " and the rest is not indexed";
}

std::string item_text_cut_line(const std::string& item_key, const std::string& path, uint64_t bytes,
                               uint32_t first_cut_page) {
  return "[Index] The PDFs of item " + item_key + " hold more than " + std::to_string(bytes) +
         " bytes of page text together (QUILLMERE_MAX_FILE_TEXT_BYTES): its text is cut at page " +
         std::to_string(first_cut_page) + " of " + path + " and the rest is not indexed";
}

}  // namespace velq
