#pragma once
// Indexing one reference-manager storage item under the file key "zotero:"
// followed by the storage key, carrying the item's pushed metadata: either
// its full-text cache file ".zotero-ft-cache", as one page, or, for an item
// folder without one, the pages of the PDFs the folder holds.

#include <cstdint>
#include <string>
#include <vector>

#include "ingest/file_indexing.h"
#include "ingest/pdf_text.h"

namespace velq {
// Cache files larger than this are not read (and left for a later scan).
inline constexpr uint64_t kMaxCacheFileBytes = uint64_t{256} << 20;
}  // namespace velq

// Indexes the storage item key (the scan row's name) from path (the row's
// file) into the private or the library index. Returns the number of pages
// added: 1, or 0 when the item is already indexed, the file is not a cache
// file (a row that names an item's PDF, which is parsed as a PDF: see
// index_storage_item_pdfs), cannot be read,
// is too large or is empty. Nothing is recorded unless the page is added, so
// a later scan tries again.
int quillmere_index_storage_item(const std::string& key, bool isPrivate, const std::string& path);

namespace velq {

// The name a scan row of a storage item gives its cache file; any other
// file of such a row is one of the item's PDFs.
bool is_storage_cache_file(const std::string& path);

// quillmere_index_storage_item telling known and failed apart.
FileOutcome index_storage_cache_file(const std::string& key, bool isPrivate, const std::string& path);

// One PDF of an item folder, as parsed (by a worker, or in this process).
struct ItemPdf {
  std::string fileName;  // the PDF's name in the folder
  std::string title;     // detected
  std::vector<PdfPage> pages;
  uint32_t pageCount = 0;  // the PDF's own page count; 0 when unknown
};

// Indexes the storage item key from its PDFs, given in name order: their
// pages in that order, each later PDF's page numbers counting on from the
// page counts of the ones before (so a reference cut at the end of one PDF
// does not shift the pages of the next; a PDF whose count is unknown counts
// up to its last page); the title the plug-in pushed, else the first
// detected one; the file name of the first PDF; as total pages, the pages so
// counted. PDFs without pages add nothing; with no page at all nothing is
// recorded (kFailed), so a later scan tries again. kKnown when the item is
// indexed already.
FileOutcome index_storage_item_pdfs(const std::string& key, bool isPrivate, std::vector<ItemPdf> pdfs);
// The title of a cache file's text: its first line that holds more than
// spaces, tabs and carriage returns, without leading spaces and tabs and
// trailing spaces, tabs and carriage returns, cut at a character boundary
// after at most 200 bytes; fallback when there is none.
std::string cache_file_title(const std::string& text, const std::string& fallback);
}  // namespace velq
