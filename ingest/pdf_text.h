#pragma once
// A PDF's page texts joined into one text, the form in which the references
// section is found and cut, and the pages that come out of it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velq {

class PdfDocument;

// A page handed on or indexed: its own number in the PDF (1-based, also
// after pages before it were dropped) and its text.
struct PdfPage {
  uint32_t number = 0;
  std::string text;

  bool operator==(const PdfPage&) const = default;
};

// The bytes of text the pages hold together: what parsed text is budgeted by.
uint64_t page_text_bytes(const std::vector<PdfPage>& pages);

// Every page's text in page order, each page that has text followed by one
// line feed. Page p occupies [start(p), end(p)); a page that could not be
// read, or has no text, has an empty range.
struct JoinedPdfText {
  std::string text;
  std::vector<size_t> page_starts;

  size_t page_count() const { return page_starts.size(); }
  size_t start(size_t p) const { return page_starts[p]; }
  size_t end(size_t p) const { return p + 1 < page_starts.size() ? page_starts[p + 1] : text.size(); }

  void append_page(const std::string& page_text);
};

// Reads every page of the document. A page that cannot be read keeps its
// place with empty text; with report_failures, "Failed to load page <i>" or
// "Failed to load text for page <i>" (0-based) goes to standard error.
JoinedPdfText read_joined_text(const PdfDocument& doc, bool report_failures);

}  // namespace velq
