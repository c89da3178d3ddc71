/*
 * Answers questions about the numbered segment folders of an index directory and deletes those no
 * longer wanted. Folder paths come from index_format's segmentDir, and deletions go through
 * removeTreeWithin. Filesystem errors are caught through error codes: a listing that fails stops
 * early and returns what it found so far.
 */
#include "textindex/index_directory.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <system_error>

#include "textindex/index_format.h"

namespace velq {
namespace fs = std::filesystem;
namespace fmt = index_format;

namespace {

// The id a folder name stands for, or -1 when it is not a canonical id.
int32_t parseSegmentName(const std::string& name) {
  // Leading zeros are refused, so "017" gives -1, while "0" alone passes.
  if (name.empty() || (name.size() > 1 && name[0] == '0')) return -1;
  int32_t id = -1;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), id);
  // from_chars stops at the first non-digit, so "17a" leaves end short and is refused; a value
  // beyond int32 range sets ec.
  if (ec != std::errc() || end != name.data() + name.size() || id < 0) return -1;
  return id;
}

}  // namespace

std::vector<int32_t> segmentFolderIds(const std::string& indexDir) {
  std::vector<int32_t> ids;
  std::error_code ec;
  for (fs::directory_iterator it(indexDir, ec), end; !ec && it != end; it.increment(ec)) {
    const int32_t id = parseSegmentName(it->path().filename().string());
    if (id < 0) continue;
    std::error_code statError;
    // symlink_status keeps a link to a folder out of the list.
    if (fs::is_directory(it->symlink_status(statError))) ids.push_back(id);
  }
  // Directory order is unspecified, so callers get ascending ids.
  std::sort(ids.begin(), ids.end());
  return ids;
}

bool segmentPathTaken(const std::string& indexDir, int32_t segmentId) {
  std::error_code ec;
  // symlink_status makes even a dangling link count as taken.
  return fs::exists(fs::symlink_status(fmt::segmentDir(indexDir, segmentId), ec));
}

uint64_t segmentFolderBytes(const std::string& indexDir, int32_t segmentId) {
  uint64_t bytes = 0;
  std::error_code ec;
  for (fs::directory_iterator it(fmt::segmentDir(indexDir, segmentId), ec), end;
       !ec && it != end; it.increment(ec)) {
    std::error_code statError;
    if (!fs::is_regular_file(it->symlink_status(statError))) continue;
    const uintmax_t size = fs::file_size(it->path(), statError);
    if (!statError) bytes += size;
  }
  return bytes;
}

bool removeSegmentFolder(const std::string& indexDir, int32_t segmentId) {
  return fmt::removeTreeWithin(indexDir, fmt::segmentDir(indexDir, segmentId));
}

std::vector<int32_t> removeSegmentFoldersExcept(const std::string& indexDir,
                                                const std::vector<int32_t>& keep) {
  std::vector<int32_t> removed;
  for (int32_t id : segmentFolderIds(indexDir)) {
    if (std::find(keep.begin(), keep.end(), id) != keep.end()) continue;
    if (removeSegmentFolder(indexDir, id)) removed.push_back(id);
  }
  // This is the staging file that writeFileDurably leaves when the service is killed mid-rewrite.
  const std::string staleTemp = fmt::tempPathFor(fmt::indexMetadataPath(indexDir));
  std::error_code ec;
  if (fs::is_regular_file(fs::symlink_status(staleTemp, ec))) fs::remove(staleTemp, ec);
  return removed;
}

}  // namespace velq
