#pragma once
// Indexing one reference-manager storage item: its full-text cache file
// ".zotero-ft-cache" becomes one page under the file key "zotero:" followed
// by the storage key, carrying the item's pushed metadata.

#include <cstdint>
#include <string>

namespace velq {
// Cache files larger than this are not read (and left for a later scan).
inline constexpr uint64_t kMaxCacheFileBytes = uint64_t{256} << 20;
}  // namespace velq

// Indexes the storage item key (the scan row's name) from path (the row's
// file) into the private or the library index. Returns the number of pages
// added: 1, or 0 when the item is already indexed, the file is not a cache
// file (a row that names an item's PDF: never read as text), cannot be read,
// is too large or is empty. Nothing is recorded unless the page is added, so
// a later scan tries again.
int quillmere_index_storage_item(const std::string& key, bool isPrivate, const std::string& path);

namespace velq {
// The title of a cache file's text: its first line that holds more than
// spaces, tabs and carriage returns, without leading spaces and tabs and
// trailing spaces, tabs and carriage returns, cut at a character boundary
// after at most 200 bytes; fallback when there is none.
std::string cache_file_title(const std::string& text, const std::string& fallback);
}  // namespace velq
