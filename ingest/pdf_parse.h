#pragma once
// Entry points that read a PDF file: the page texts with the references
// section cut and the title (what a PDF worker answers), and the plain page
// texts for agent tasks. Both return 0 on success, -1 when the PDF library
// cannot load the file (damaged, not a PDF, locked), -2 on any other error
// (unreadable, not a regular file, larger than kMaxPdfFileBytes, a path with
// a NUL byte).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ingest/pdf_document.h"
#include "ingest/pdf_text.h"

namespace velq {

// Larger files are not read: the whole file and its text are held in memory.
constexpr uint64_t kMaxPdfFileBytes = uint64_t{1} << 30;

struct PdfFileLoad {
  int status = 0;      // 0, -1 or -2 as above
  int error_code = 0;  // PdfLoadError when status is -1
  std::string error;   // what went wrong when status is -2
  std::unique_ptr<PdfDocument> doc;
};

// Reads the whole file and loads it; a file over max_bytes is refused
// (status -2) from its size, before anything is read (one that grows while
// it is read, after at most one byte more). The caller holds
// g_pdfium_mutex and keeps holding it until the document is destroyed.
PdfFileLoad load_pdf_file(const std::string& path, uint64_t max_bytes = kMaxPdfFileBytes);

// load_pdf_file in two steps, for a caller that needs the bytes themselves
// (to hash what it parses): the read (status 0, or -2 with the error; no
// lock needed) and the load of what was read (under g_pdfium_mutex).
struct PdfFileBytes {
  int status = 0;
  std::string error;
  std::vector<uint8_t> bytes;
};
PdfFileBytes read_pdf_file_bytes(const std::string& path, uint64_t max_bytes = kMaxPdfFileBytes);
PdfFileLoad load_pdf_bytes(std::vector<uint8_t> bytes);

// What the readers of a loaded PDF take from it.
struct PdfReading {
  std::string title;            // extract_title
  int page_count = 0;           // as the library reports it
  std::vector<PdfPage> pages;   // the kept pages, with their numbers in the PDF
  std::string references;       // the cut references section; empty when none
  bool header_missing = false;  // a references page was found without a header line
};

// Title, page texts and the references cut of a loaded document, under the
// caller's g_pdfium_mutex. With report_failures, pages that cannot be read
// are reported on standard error.
PdfReading read_pdf_document(const PdfDocument& doc, const std::string& path, bool report_failures);

// The item key of a library file: the name of the folder that holds it (the
// text between the last two "/" or "\" separators); empty when the path has
// fewer than two separators.
std::string item_key_from_path(std::string_view path);

}  // namespace velq

// Clears pages and title, then fills title with the detected title and pages
// with the kept page texts in page order, each with its page number in the
// PDF, and page_count (when given) with the PDF's own page count. Prints
// nothing. On failure the outputs hold what was found so far (normally
// nothing).
int parse_pdf_pages_only(const std::string& path, std::vector<velq::PdfPage>& pages, std::string& title,
                         uint32_t* page_count = nullptr);

// Agent tasks: appends the text of every page that has text, in page order;
// no references cut, no title. Failures are reported on standard error
// ("Failed to load document. Error code: <n>", "An error occurred: <what>").
int parse_pdf_file(const std::string& path, std::vector<std::string>& pages);
