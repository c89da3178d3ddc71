/*
 * Indexes one storage item into the private or library text index under a file key made by
 * prefixing its storage key. The item comes either from its cache file, as a single page, or from
 * the already parsed pages of its PDFs. Both paths call file_indexed first, build a DocumentMeta,
 * let merge_pushed_item_metadata apply the pushed metadata, and hand the pages to index_file. A
 * false return from index_file is reported as kKnown rather than kIndexed.
 */
#include "ingest/storage_item.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string_view>
#include <vector>

#include "common/file_util.h"
#include "common/text_util.h"
#include "ingest/item_metadata.h"
#include "platform/path_name.h"
#include "textindex/global_indexes.h"
#include "textindex/inverted_index.h"

namespace {

constexpr std::string_view kCacheFileName = ".zotero-ft-cache";
constexpr size_t kMaxTitleBytes = 200;

}  // namespace

namespace velq {

// Walks the text one line at a time and trims each line. For "\n  \r\n  My Title \t\r\nbody" the
// first two lines trim to nothing, so the title is "My Title". The kept part is
// utf8_cut_length(line, kMaxTitleBytes) bytes of the trimmed line.
std::string cache_file_title(const std::string& text, const std::string& fallback) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
    size_t first = line.find_first_not_of(" \t");
    if (first != std::string_view::npos) {
      line.remove_prefix(first);
      return std::string(line.substr(0, utf8_cut_length(line, kMaxTitleBytes)));
    }
    // For the last line, end is text.size(), so start becomes size + 1 and the loop ends.
    start = end + 1;
  }
  return fallback;
}

}  // namespace velq

namespace velq {

bool is_storage_cache_file(const std::string& path) { return platform::base_name(path) == kCacheFileName; }

FileOutcome index_storage_cache_file(const std::string& key, bool isPrivate, const std::string& path) {
  InvertedIndex& index = library_text_index(isPrivate);
  const std::string fileKey = "zotero:" + key;
  // Also an item indexed from its PDFs before the cache file appeared.
  if (file_indexed(index, fileKey)) return FileOutcome::kKnown;
  // Item PDFs are parsed apart (index_storage_item_pdfs), never as text.
  if (!is_storage_cache_file(path)) return FileOutcome::kFailed;
  std::string text;
  try {
    // Any exception from ReadFile is printed and becomes kFailed, so nothing is recorded and a
    // later scan can try again.
    std::vector<uint8_t> bytes = ReadFile(path, kMaxCacheFileBytes);
    text.assign(bytes.begin(), bytes.end());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Cannot read %s: %s\n", path.c_str(), e.what());
    return FileOutcome::kFailed;
  }
  // An empty file is not indexed either, for the same reason.
  if (text.empty()) return FileOutcome::kFailed;

  DocumentMeta meta;
  meta.key = key;
  meta.fileName = key;
  meta.title = cache_file_title(text, key);
  meta.totalPages = 1;
  // Runs only after the key, file name, title and page count have been filled in.
  merge_pushed_item_metadata(meta);
  std::vector<FilePage> pages;
  pages.push_back({1, std::move(text)});
  return index_file(index, fileKey, std::move(meta), std::move(pages)) ? FileOutcome::kIndexed : FileOutcome::kKnown;
}

FileOutcome index_storage_item_pdfs(const std::string& key, bool isPrivate, std::vector<ItemPdf> pdfs) {
  InvertedIndex& index = library_text_index(isPrivate);
  const std::string fileKey = "zotero:" + key;
  if (file_indexed(index, fileKey)) return FileOutcome::kKnown;

  std::vector<FilePage> pages;
  std::string detectedTitle, fileName;
  int64_t offset = 0;
  for (ItemPdf& pdf : pdfs) {
    // A PDF without pages does not advance the offset and supplies neither the file name nor the
    // title.
    if (pdf.pages.empty()) continue;
    if (fileName.empty()) fileName = pdf.fileName;
    // This is the first non-empty detected title among PDFs with pages, not necessarily the first
    // PDF's title.
    if (detectedTitle.empty()) detectedTitle = pdf.title;
    for (PdfPage& page : pdf.pages)
      // Numbers past the meta's range would not survive a reload.
      pages.push_back({static_cast<int32_t>(std::min<int64_t>(offset + page.number, INT32_MAX)), std::move(page.text)});
    // Example: a first PDF with pageCount 10 whose text pages run 1 to 8, then a second with
    // pageCount 0 and pages 1 and 2. The second PDF's pages become 11 and 12, the offset ends at
    // 12, and totalPages is 12.
    offset += std::max<int64_t>(pdf.pageCount, pdf.pages.back().number);
  }
  if (pages.empty()) return FileOutcome::kFailed;

  DocumentMeta meta;
  meta.key = key;
  meta.fileName = fileName;
  meta.totalPages = static_cast<int32_t>(std::min<int64_t>(offset, INT32_MAX));
  std::string pushedTitle = pushed_item_title(key);
  // The pushed title wins over the detected one whenever it is not empty.
  meta.title = pushedTitle.empty() ? detectedTitle : std::move(pushedTitle);
  merge_pushed_item_metadata(meta);
  return index_file(index, fileKey, std::move(meta), std::move(pages)) ? FileOutcome::kIndexed : FileOutcome::kKnown;
}

}  // namespace velq

int quillmere_index_storage_item(const std::string& key, bool isPrivate, const std::string& path) {
  // Only kIndexed counts as a page added; kKnown and kFailed both give 0.
  return velq::index_storage_cache_file(key, isPrivate, path) == velq::FileOutcome::kIndexed ? 1 : 0;
}
