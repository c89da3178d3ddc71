/*
 * Finds an item's first PDF in its storage folder and pulls page text out of it, turning every
 * failure into an empty result and a line on standard error. item_first_pdf picks the path,
 * attachment_pages does all PDF reading under g_pdfium_mutex, and attachment_pdf_text and
 * attachment_first_page shape its pages. get_first_page_content_by_key chains the path lookup and
 * the text read.
 */
#include "ingest/attachment_text.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <mutex>
#include <vector>

#include "common/file_util.h"
#include "ingest/folder_scan.h"
#include "ingest/pdf_library.h"
#include "ingest/pdf_parse.h"

namespace velq {

std::string item_first_pdf(const std::string& zoteroDataDir, const std::string& key) {
  // The key is checked before it is joined into the path, so only a storage key ever reaches the
  // file system.
  if (zoteroDataDir.empty() || !is_storage_key(key)) return {};
  try {
    const std::string folder = zoteroDataDir + "/storage/" + key;
    std::vector<std::string> names;
    get_files_of_dir(folder, names);
    if (names.empty()) return {};
    // std::string compares bytes, so "B.pdf" comes before "a.pdf".
    return folder + "/" + *std::min_element(names.begin(), names.end());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "An error occurred: %s\n", e.what());
    return {};
  }
}

namespace {

// The pages of the PDF at path that have text, in order; only the first of
// them with firstPageOnly.
std::vector<PdfPage> attachment_pages(const std::string& path, bool firstPageOnly) {
  std::vector<PdfPage> pages;
  try {
    ensurePdfiumInitialized();
    // The lock is held for the whole load and page loop, so only one caller at a time reads a PDF
    // through this lock.
    std::lock_guard pdfLock(g_pdfium_mutex);
    PdfFileLoad file = load_pdf_file(path, kMaxAttachmentPdfBytes);
    // Status -1 carries a numeric error code; any other nonzero status carries a message.
    if (file.status == -1) {
      std::fprintf(stderr, "Failed to load document. Error code: %d\n", file.error_code);
      return {};
    }
    if (file.status != 0) {
      std::fprintf(stderr, "An error occurred: %s\n", file.error.c_str());
      return {};
    }
    const int count = file.doc->page_count();
    for (int j = 0; j < count; ++j) {
      PdfPageTextResult page = file.doc->page_text(j);
      if (page.status == PdfPageStatus::kPageFailed) {
        std::fprintf(stderr, "Failed to load page %d\n", j);
        continue;
      }
      if (page.status == PdfPageStatus::kTextFailed) {
        std::fprintf(stderr, "Failed to load text for page %d\n", j);
        continue;
      }
      if (page.text.empty()) continue;
      // Pages are numbered from 1 by their index, and blank pages are skipped rather than
      // renumbered. With firstPageOnly and a blank first page, the result is page 2.
      pages.push_back({static_cast<uint32_t>(j + 1), std::move(page.text)});
      if (firstPageOnly) break;
    }
    return pages;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "An error occurred: %s\n", e.what());
    return {};
  }
}

}  // namespace

std::string attachment_pdf_text(const std::string& path, bool firstPageOnly) {
  std::string text;
  for (PdfPage& page : attachment_pages(path, firstPageOnly)) text += page.text;
  return text;
}

std::optional<PdfPage> attachment_first_page(const std::string& path) {
  std::vector<PdfPage> pages = attachment_pages(path, true);
  // Empty covers both a failed load and a PDF with no page that has text.
  if (pages.empty()) return std::nullopt;
  return std::move(pages.front());
}

}  // namespace velq

std::string get_first_page_content_by_key(const std::string& zoteroDataDir, const std::string& key,
                                          bool firstPageOnly) {
  const std::string path = velq::item_first_pdf(zoteroDataDir, key);
  return path.empty() ? std::string() : velq::attachment_pdf_text(path, firstPageOnly);
}
