/*
 * Walks a folder tree from a root and appends one row per admitted file to a batch, descending
 * through open folder descriptors rather than whole path strings. scanDirectory checks and opens
 * the root, lists it and hands that listing to scan_folder, which recurses into each subfolder
 * opened below its parent's descriptor, skipping any folder whose listing holds a project
 * indicator. A full-text cache file gives a row named after its folder; in an item folder (a
 * storage key under "storage"), PDFs give such rows only when no cache file is there, and
 * elsewhere PDF, DOCX and PPTX files give rows named after themselves.
 */
#include "ingest/folder_scan.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "platform/folder_walk.h"
#include "platform/path_name.h"

namespace fs = std::filesystem;
using velq::platform::EntryKind;
using velq::platform::FolderEntry;

const std::set<std::string> PROJECT_INDICATORS = {".git", ".github", ".svn", "node_modules", ".vscode",
                                                  ".idea", "venv", ".venv", "__pycache__"};
const std::set<std::string> TARGET_EXTS = {".pdf", ".docx", ".pptx"};

namespace velq {

// Exactly eight bytes, each an ASCII letter or digit; the explicit ranges keep the test
// independent of locale, unlike std::isalnum. "AB12cd34" passes, the seven-byte "AB12cd3" fails.
bool is_storage_key(std::string_view name) {
  auto alnum = [](unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  return name.size() == 8 && std::all_of(name.begin(), name.end(), alnum);
}

}  // namespace velq

namespace {

constexpr std::string_view kCacheFileName = ".zotero-ft-cache";
// Each level of the walk holds one open folder: a deeper tree (a loop of
// bind mounts, say) is cut here rather than running out of descriptors.
constexpr int kMaxDepth = 128;

// Only A to Z change, so "NODE_MODULES" matches "node_modules", while the bytes of non-ASCII
// characters are left as they are.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// A child of any kind counts, so a plain file named ".git" hides its folder just as a folder
// would.
bool indicator_among(const std::vector<FolderEntry>& entries) {
  return std::any_of(entries.begin(), entries.end(),
                     [](const FolderEntry& e) { return PROJECT_INDICATORS.count(ascii_lower(e.name)) > 0; });
}

// A folder ending in '/' gets no second separator: "/" and "a" give "/a", while "/x" and "a" give
// "/x/a".
std::string child_path(const std::string& folder, const std::string& name) {
  return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The folder's path text without trailing separators (the root may carry
// some), so that its own name and its parent's can be read off it.
std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Every added row sets the status again, so a batch that gains at least one row ends up "Waiting".
void add_row(MyDocsData& batch, std::string name, const char* type, std::string path) {
  batch.files.push_back({std::move(name), type, std::move(path)});
  batch.status = "Waiting";
}

// Only members of TARGET_EXTS reach this, so whatever is neither ".pdf" nor ".docx" is taken as
// "pptx".
const char* document_type(const std::string& lowerExt) {
  if (lowerExt == ".pdf") return "pdf";
  if (lowerExt == ".docx") return "docx";
  return "pptx";
}

void scan_folder(int fd, const std::string& folderPath, const std::vector<FolderEntry>& entries, MyDocsData& batch,
                 int depth) {
  const std::string folder = without_trailing_slashes(folderPath);
  const std::string holder(velq::platform::base_name(folder));
  // For ".../storage/AB12CD34/", the trailing slash is stripped, holder is "AB12CD34" and the
  // parent's name is "storage", so the folder counts as an item folder.
  const bool itemFolder = velq::is_storage_key(holder) &&
                          velq::platform::base_name(velq::platform::folder_of(folder)) == "storage";
  // Found before the loop, so the choice for an item folder's PDFs does not depend on whether the
  // cache file is listed before or after them.
  const bool hasCacheFile = std::any_of(entries.begin(), entries.end(), [](const FolderEntry& e) {
    return e.kind == EntryKind::kFile && e.name == kCacheFileName;
  });

  for (const FolderEntry& entry : entries) {
    std::string path = child_path(folderPath, entry.name);
    if (entry.kind == EntryKind::kFolder) {
      // The root is depth 0, so a folder at depth 128 still gives its files but none of its
      // subfolders is opened.
      if (depth + 1 > kMaxDepth) continue;
      velq::platform::FdResult sub = velq::platform::open_folder_below(fd, {entry.name}, false, 0);
      if (!sub.ok()) continue;  // permission refused, or replaced by a link meanwhile
      velq::platform::FolderListing listing = velq::platform::list_folder_entries(sub.fd.get());
      // A subfolder that cannot be listed, or that holds an indicator, is dropped together with
      // everything below it.
      if (!listing.ok() || indicator_among(listing.entries)) continue;
      scan_folder(sub.fd.get(), path, listing.entries, batch, depth + 1);
      continue;
    }
    if (entry.kind != EntryKind::kFile) continue;
    // Matched in any folder, not only in item folders; the row takes the folder's name.
    if (entry.name == kCacheFileName) {
      add_row(batch, holder, "zotero-ft", std::move(path));
      continue;
    }
    // "Paper.PDF" gives ".pdf"; a file named just ".pdf" has an empty extension under
    // std::filesystem and gives no row.
    const std::string ext = ascii_lower(fs::path(entry.name).extension().string());
    if (ext == ".pdf" && itemFolder) {
      // The cache file, when there is one, gives the item its row.
      if (!hasCacheFile) add_row(batch, holder, "zotero-ft", std::move(path));
      continue;
    }
    if (TARGET_EXTS.count(ext)) add_row(batch, entry.name, document_type(ext), std::move(path));
  }
}

}  // namespace

bool containsProjectIndicator(const fs::path& dir) {
  velq::platform::FdResult folder = velq::platform::open_folder(dir.string());
  if (!folder.ok()) return false;
  velq::platform::FolderListing listing = velq::platform::list_folder_entries(folder.fd.get());
  return listing.ok() && indicator_among(listing.entries);
}

void scanDirectory(const fs::path& root, MyDocsData& batch) {
  const std::string rootPath = root.string();
  // An empty path or one with an embedded NUL is refused before the root is recorded, since
  // neither can name a file to the OS.
  if (rootPath.empty() || rootPath.find('\0') != std::string::npos) return;
  // Recorded before the open, so a root that is missing or holds an indicator still joins
  // batch.roots.
  batch.roots.push_back(rootPath);
  velq::platform::FdResult folder = velq::platform::open_folder(rootPath);
  if (!folder.ok()) return;
  velq::platform::FolderListing listing = velq::platform::list_folder_entries(folder.fd.get());
  if (!listing.ok() || indicator_among(listing.entries)) return;
  scan_folder(folder.fd.get(), rootPath, listing.entries, batch, 0);
}
