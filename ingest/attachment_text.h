#pragma once
// The text of an item's PDF attachment, read straight from the reference
// manager's storage folder ("<data folder>/storage/<item key>/"). Pushed
// item metadata uses it for items whose abstract is too short.

#include <cstdint>
#include <optional>
#include <string>

#include "ingest/pdf_text.h"

namespace velq {

// Larger attachments are not read for their text: a huge (or sparse) file
// would hold the PDF lock and gigabytes of memory for seconds to give one
// abstract.
inline constexpr uint64_t kMaxAttachmentPdfBytes = uint64_t{64} << 20;

// The path of the item's first PDF: the name first in byte order among the
// names ending in ".pdf" in its storage folder. Empty when zoteroDataDir is
// empty, the key is not a storage key (eight ASCII letters or digits:
// nothing else is joined into the path) or the folder holds no such file.
std::string item_first_pdf(const std::string& zoteroDataDir, const std::string& key);

// The text of the PDF at path, pages joined without a separator; with
// firstPageOnly, only the first page that has text. Empty when the file
// cannot be loaded or is larger than kMaxAttachmentPdfBytes (then read no
// further than one byte past that). Reports on standard error "Failed to
// load document. Error code: <n>", "Failed to load page <j>", "Failed to
// load text for page <j>" or "An error occurred: <what>". Takes
// g_pdfium_mutex; never throws.
std::string attachment_pdf_text(const std::string& path, bool firstPageOnly);

// The first page of the PDF at path that has text, with its 1-based number;
// nullopt as attachment_pdf_text is empty. The PDF worker answers first-page
// requests with it, so the service itself never parses an attachment.
std::optional<PdfPage> attachment_first_page(const std::string& path);

}  // namespace velq

// attachment_pdf_text of item_first_pdf; empty when there is no such PDF.
std::string get_first_page_content_by_key(const std::string& zoteroDataDir, const std::string& key,
                                          bool firstPageOnly);
