/*
 * Turns parsed PDF pages into entries of the private or library text index, keyed by the SHA-256
 * of the file's bytes. Worker results come in through apply_parsed_pdf, which hashes the file and
 * passes on to index_parsed_pdf. The in-process path reads the bytes once, hashes them, and loads
 * and reads them under g_pdfium_mutex. Both paths skip a key the index already holds, build one
 * DocumentMeta that every page shares, and leave claiming the key to index_file.
 */
#include "ingest/pdf_indexing.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>

#include "common/file_util.h"
#include "ingest/item_metadata.h"
#include "ingest/pdf_library.h"
#include "ingest/pdf_parse.h"
#include "textindex/global_indexes.h"
#include "textindex/inverted_index.h"

namespace {

// The meta every page of the file carries.
DocumentMeta file_meta(const std::string& path, const std::string& name, int32_t totalPages, std::string title) {
  DocumentMeta meta;
  meta.key = velq::item_key_from_path(path);
  meta.fileName = name;
  meta.totalPages = totalPages;
  meta.title = std::move(title);
  // The merge comes last, over the key, name, page count and title already set.
  velq::merge_pushed_item_metadata(meta);
  return meta;
}

std::vector<velq::FilePage> file_pages(std::vector<velq::PdfPage> pages) {
  std::vector<velq::FilePage> out(pages.size());
  // Page numbers are copied as they are, not renumbered from 1, and the text is moved out of the
  // by-value argument.
  for (size_t i = 0; i < pages.size(); ++i) out[i] = {static_cast<int32_t>(pages[i].number), std::move(pages[i].text)};
  return out;
}

}  // namespace

int index_parsed_pdf(const std::string& fileKey, const std::string& path, const std::string& name, bool isPrivate,
                     const std::string& title, const std::vector<velq::PdfPage>& pages, uint32_t pageCount) {
  if (pages.empty() || fileKey.empty()) return 0;
  InvertedIndex& index = library_text_index(isPrivate);
  if (velq::file_indexed(index, fileKey)) return 0;
  // Example: a pageCount of 12 with 10 kept pages gives 12, and a pageCount of 0 falls back to 10.
  const size_t totalPages = pageCount > 0 ? size_t{pageCount} : pages.size();
  // Clamped because the meta holds an int32_t.
  DocumentMeta meta = file_meta(path, name, static_cast<int32_t>(std::min<size_t>(totalPages, INT32_MAX)), title);
  if (!velq::index_file(index, fileKey, std::move(meta), file_pages(pages))) return 0;
  return static_cast<int>(pages.size());
}

int apply_parsed_pdf(const std::string& path, const std::string& name, bool isPrivate,
                     const std::string& title, const std::vector<velq::PdfPage>& pages) {
  if (pages.empty()) return 0;
  // An error text must never become a file key.
  std::optional<std::string> fileKey = tryFileSHA256(path);
  if (!fileKey) return 0;
  return index_parsed_pdf(*fileKey, path, name, isPrivate, title, pages);
}

int index_pdf_in_process(const std::string& name, bool isPrivate, const std::string& path,
                         const PdfDocumentReader& read, PdfIndexResult* result) {
  PdfIndexResult ignored;
  // With no result given, the writes go to a local that is then discarded.
  PdfIndexResult& out = result ? *result : ignored;
  // Reset first, so every early return below reports kFailed with 0 pages.
  out = {};
  ensurePdfiumInitialized();
  // One read: the key is the digest of the very bytes that are parsed.
  velq::PdfFileBytes file = velq::read_pdf_file_bytes(path);
  if (file.status != 0) return -2;
  std::optional<std::string> fileKey = tryBytesSHA256(file.bytes);
  if (!fileKey) return -2;
  InvertedIndex& index = library_text_index(isPrivate);
  // Looked up before the lock is taken, so a known file never waits on g_pdfium_mutex.
  if (velq::file_indexed(index, *fileKey)) {
    // Known: not even loaded. The claim itself waits until the pages are
    // in hand, so a failure while reading leaves the file to a later attempt.
    out.outcome = velq::FileOutcome::kKnown;
    return 0;
  }
  // Held to the end, indexing included: the document lives until then.
  std::lock_guard pdfLock(g_pdfium_mutex);
  try {
    velq::PdfFileLoad loaded = velq::load_pdf_bytes(std::move(file.bytes));
    if (loaded.status == -1) {
      std::fprintf(stderr, "Failed to load document. Error code: %d\n", loaded.error_code);
      return -1;
    }
    if (loaded.status != 0) return -2;
    // An exception from read, like one from loading, is caught below as -2, and the lock and the
    // document are released on the way out.
    velq::PdfReading reading = read(*loaded.doc, path);
    if (reading.header_missing) std::printf("  Found references page but could not locate header line.\n");
    DocumentMeta meta = file_meta(path, name, reading.page_count, std::move(reading.title));
    meta.references = std::move(reading.references);
    const size_t pages = reading.pages.size();
    // When index_file returns false, the file is reported as known and the return value is still
    // 0.
    if (velq::index_file(index, *fileKey, std::move(meta), file_pages(std::move(reading.pages))))
      out = {velq::FileOutcome::kIndexed, pages};
    else
      out.outcome = velq::FileOutcome::kKnown;
    return 0;
  } catch (const std::exception&) {
    return -2;
  }
}

int parse_pdf_file(const std::string& name, bool isPrivate, const std::string& path,
                   std::vector<std::string>& chunks) {
  // chunks is never touched, and this reader reports unreadable pages on standard error.
  return index_pdf_in_process(name, isPrivate, path, [](const velq::PdfDocument& doc, const std::string& p) {
    return velq::read_pdf_document(doc, p, /*report_failures=*/true);
  });
}
