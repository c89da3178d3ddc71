#include "ingest/storage_item.h"

#include <cstdio>
#include <exception>
#include <mutex>
#include <string_view>
#include <vector>

#include "common/file_util.h"
#include "common/text_util.h"
#include "ingest/item_metadata.h"
#include "platform/path_name.h"
#include "textindex/global_indexes.h"
#include "textindex/inverted_index.h"
#include "textindex/metadata_ids.h"

namespace {

constexpr std::string_view kCacheFileName = ".zotero-ft-cache";
constexpr size_t kMaxTitleBytes = 200;

}  // namespace

namespace velq {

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
    start = end + 1;
  }
  return fallback;
}

}  // namespace velq

int quillmere_index_storage_item(const std::string& key, bool isPrivate, const std::string& path) {
  InvertedIndex& index = isPrivate ? mydocs_private_text_index() : mydocs_text_index();
  const std::string fileKey = "zotero:" + key;
  {
    std::lock_guard lock(g_indexed_docs_mutex);
    if (index.containsFileKey_locked(fileKey)) return 0;
  }
  // A row may name the item's PDF (a folder without a cache file); only the
  // cache file itself is text.
  if (velq::platform::base_name(path) != kCacheFileName) return 0;
  std::string text;
  try {
    std::vector<uint8_t> bytes = ReadFile(path, velq::kMaxCacheFileBytes);
    text.assign(bytes.begin(), bytes.end());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Cannot read %s: %s\n", path.c_str(), e.what());
    return 0;
  }
  if (text.empty()) return 0;

  // The test above only spared the read; this is the claim.
  if (!index.claimFileKey(fileKey)) return 0;
  DocumentMeta meta;
  meta.fileHash = fileKey;
  meta.key = key;
  meta.fileName = key;
  meta.title = velq::cache_file_title(text, key);
  meta.totalPages = 1;
  velq::merge_pushed_item_metadata(meta);
  meta.id = global_docid.fetch_add(1);
  Document page;
  page.id = meta.id;
  page.pageNumber = 1;
  page.text = std::move(text);
  index.addDocument(page, meta);
  return 1;
}
