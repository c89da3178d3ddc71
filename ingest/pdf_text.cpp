/*
 * Joins a document's page texts into one string: read_joined_text reads pages in order, and
 * append_page records each page's start offset and adds one line feed after non-empty text.
 */
#include "ingest/pdf_text.h"

#include <cstdio>

#include "ingest/pdf_document.h"

namespace velq {

uint64_t page_text_bytes(const std::vector<PdfPage>& pages) {
  uint64_t bytes = 0;
  for (const PdfPage& page : pages) bytes += page.text.size();
  return bytes;
}

void JoinedPdfText::append_page(const std::string& page_text) {
  page_starts.push_back(text.size());
  // The start is recorded before this test, so an empty page still gets an index with an empty
  // range: starts 0, 0 give end(0) = 0.
  if (page_text.empty()) return;
  text += page_text;
  text.push_back('\n');
}

JoinedPdfText read_joined_text(const PdfDocument& doc, bool report_failures) {
  JoinedPdfText joined;
  const int count = doc.page_count();
  joined.page_starts.reserve(count > 0 ? static_cast<size_t>(count) : 0);
  for (int p = 0; p < count; ++p) {
    PdfPageTextResult page = doc.page_text(p);
    if (report_failures && page.status == PdfPageStatus::kPageFailed)
      std::fprintf(stderr, "Failed to load page %d\n", p);
    if (report_failures && page.status == PdfPageStatus::kTextFailed)
      std::fprintf(stderr, "Failed to load text for page %d\n", p);
    joined.append_page(page.text);
  }
  return joined;
}

}  // namespace velq
