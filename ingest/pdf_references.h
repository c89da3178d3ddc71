#pragma once
// The references section of a paper and the first appendix-like heading after
// it: which pages and which part of the text are kept.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "ingest/pdf_text.h"

// A references heading: one of the seven section names alone, numbered
// ("7 References", "VII. References" through its trailing form) or closing a
// line after a full stop.
bool is_ref_header(const std::string& line);
// A heading that ends the references section: an appendix, acknowledgment,
// discussion and similar section, a "A PROOFS" style heading, a numbered
// appendix or proof section, or a line of two capitalised words.
bool is_appendix_header(const std::string& line);

namespace velq {

struct ReferencesCut {
  std::optional<size_t> references_page;  // 0-based index of the first qualifying page
  std::optional<size_t> header;           // H: the header line's offset in the joined text
  size_t appendix = 0;                    // A: the appendix heading's offset, or the text's length
};

// True when the page text names a references section in a way that makes it
// the references page (the header itself, or a line the loose form matches).
bool is_references_page(std::string_view page_text);

// The references page is looked for in the second half of the pages only:
// a page whose index is below half the page count never is one, so a table
// of contents or a sample reference list early on cannot cut the body.
ReferencesCut find_references(const JoinedPdfText& joined);

// The pages outside the references section, in page order, each with its own
// page number in the PDF. Pages before the header are kept whole (empty ones
// too); the header's page keeps the text before the header and is dropped
// when the header is its first text; later pages keep only text from the
// appendix heading on.
std::vector<PdfPage> kept_pages(const JoinedPdfText& joined, const ReferencesCut& cut);

// The cut section itself, from the header to the appendix heading; empty when
// no header line was found.
std::string references_text(const JoinedPdfText& joined, const ReferencesCut& cut);

}  // namespace velq
