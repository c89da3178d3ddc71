/*
 * Reads PDF files both for the worker's answer and for agent tasks. read_pdf_file_bytes first
 * reads the whole file into memory, and load_pdf_bytes then loads it. read_pdf_document takes the
 * title, the page texts and the references cut from the joined page text. The two entry points
 * outside the namespace take g_pdfium_mutex before loading, hold it until the document is
 * destroyed, and turn exceptions into -2.
 */
#include "ingest/pdf_parse.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>

#include "common/file_util.h"
#include "ingest/pdf_library.h"
#include "ingest/pdf_references.h"
#include "ingest/pdf_title.h"

namespace velq {
namespace {

// Why the path must not be opened, or nothing when it may.
std::optional<std::string> refusal(const std::string& path) {
  // A NUL byte would silently name another file.
  if (path.empty() || path.find('\0') != std::string::npos) return "Invalid path";
  return std::nullopt;
}

}  // namespace

PdfFileBytes read_pdf_file_bytes(const std::string& path, uint64_t max_bytes) {
  PdfFileBytes result;
  // A refused path gives -2 with the reason as its error, before the file is touched at all.
  if (auto why = refusal(path)) {
    result.status = -2;
    result.error = std::move(*why);
    return result;
  }
  try {
    // Regular files only, through one descriptor, so the limit holds for
    // the bytes actually read.
    result.bytes = ReadFile(path, max_bytes);
  } catch (const std::exception& e) {
    // A failed read leaves bytes empty and carries the exception's text.
    result.status = -2;
    result.error = e.what();
  }
  return result;
}

PdfFileLoad load_pdf_bytes(std::vector<uint8_t> bytes) {
  PdfFileLoad result;
  result.doc = PdfDocument::load(std::move(bytes), result.error_code);
  // A null document gives -1, with error_code left as the load set it.
  if (!result.doc) result.status = -1;
  return result;
}

PdfFileLoad load_pdf_file(const std::string& path, uint64_t max_bytes) {
  PdfFileBytes file = read_pdf_file_bytes(path, max_bytes);
  if (file.status != 0) {
    PdfFileLoad result;
    result.status = file.status;
    result.error = std::move(file.error);
    return result;
  }
  return load_pdf_bytes(std::move(file.bytes));
}

PdfReading read_pdf_document(const PdfDocument& doc, const std::string& path, bool report_failures) {
  PdfReading reading;
  reading.page_count = doc.page_count();
  JoinedPdfText joined = read_joined_text(doc, report_failures);
  // Page 1 as the text read it: a page that could not be read has no text
  // either, and neither gives a first-page title.
  std::optional<std::string_view> first_page;
  // Each page's span in the joined text ends with an added line feed, which is dropped here: a
  // span [0, 6) over "Title\n" gives "Title".
  if (joined.page_count() > 0 && joined.start(0) < joined.end(0))
    first_page = std::string_view(joined.text).substr(joined.start(0), joined.end(0) - joined.start(0) - 1);
  reading.title = extract_title(doc, path, first_page).title;
  ReferencesCut cut = find_references(joined);
  reading.header_missing = cut.references_page.has_value() && !cut.header.has_value();
  reading.references = references_text(joined, cut);
  reading.pages = kept_pages(joined, cut);
  return reading;
}

std::string item_key_from_path(std::string_view path) {
  // Example: "/lib/storage/K1/a.pdf" gives "K1", while "/a.pdf" and "dir/a.pdf" both give an empty
  // key.
  size_t last = path.find_last_of("/\\");
  if (last == std::string_view::npos || last == 0) return {};
  size_t before = path.find_last_of("/\\", last - 1);
  if (before == std::string_view::npos) return {};
  return std::string(path.substr(before + 1, last - before - 1));
}

}  // namespace velq

int parse_pdf_pages_only(const std::string& path, std::vector<velq::PdfPage>& pages, std::string& title,
                         uint32_t* page_count) {
  // Cleared first, since they are filled only after a successful read.
  pages.clear();
  title.clear();
  if (page_count) *page_count = 0;
  ensurePdfiumInitialized();
  // Taken outside the try, so the document declared inside it is destroyed before the lock is
  // released.
  std::lock_guard lock(g_pdfium_mutex);
  try {
    velq::PdfFileLoad file = velq::load_pdf_file(path);
    if (file.status != 0) return file.status;
    velq::PdfReading reading = velq::read_pdf_document(*file.doc, path, /*report_failures=*/false);
    title = std::move(reading.title);
    pages = std::move(reading.pages);
    // A negative count from the library becomes 0.
    if (page_count) *page_count = static_cast<uint32_t>(std::max(reading.page_count, 0));
    return 0;
  } catch (const std::exception&) {
    return -2;
  }
}

// pages is appended to, not cleared.
int parse_pdf_file(const std::string& path, std::vector<std::string>& pages) {
  ensurePdfiumInitialized();
  std::lock_guard lock(g_pdfium_mutex);
  try {
    velq::PdfFileLoad file = velq::load_pdf_file(path);
    if (file.status == -1) {
      std::fprintf(stderr, "Failed to load document. Error code: %d\n", file.error_code);
      return -1;
    }
    if (file.status != 0) {
      std::fprintf(stderr, "An error occurred: %s\n", file.error.c_str());
      return -2;
    }
    velq::JoinedPdfText joined = velq::read_joined_text(*file.doc, /*report_failures=*/true);
    for (size_t p = 0; p < joined.page_count(); ++p) {
      size_t s = joined.start(p), e = joined.end(p);
      // The joined form adds a line feed after each page; the agent gets the
      // page's own text.
      if (s < e) pages.push_back(joined.text.substr(s, e - s - 1));
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "An error occurred: %s\n", e.what());
    return -2;
  }
}
