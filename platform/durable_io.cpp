/*
 * Durability and deletion helpers over POSIX calls. sync_path and sync_folder_of fsync a read-only
 * descriptor. remove_tree_below splits relative into components and walks down to the target's
 * parent through descriptors opened with O_NOFOLLOW. It then hands the last component to
 * remove_entry, which, together with remove_contents, recurses depth-first by descriptor-relative
 * calls.
 */
#include "platform/durable_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/path_name.h"
#include "platform/unique_fd.h"

namespace velq::platform {
namespace {

// Splits on '/' and drops empty components: "a//b/" gives [a, b], and "" or "/" gives nothing,
// which the caller takes as the root itself.
std::vector<std::string> split_components(const std::string& relative) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= relative.size()) {
    const size_t slash = relative.find('/', start);
    const size_t end = slash == std::string::npos ? relative.size() : slash;
    if (end > start) parts.push_back(relative.substr(start, end - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return parts;
}

// Declared ahead because remove_entry and remove_contents call each other.
bool remove_entry(int parent, const char* name);

// Empties the folder open as dirFd. Takes ownership of dirFd.
bool remove_contents(int dirFd) {
  DIR* dir = ::fdopendir(dirFd);
  if (dir == nullptr) {
    ::close(dirFd);
    return false;
  }
  bool ok = true;
  // Every name is read before any is removed, since removing entries while readdir walks the same
  // folder leaves it unspecified which entries readdir still returns.
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  // The call comes before && ok, so each entry is still tried after an earlier one failed.
  for (const std::string& name : names) ok = remove_entry(::dirfd(dir), name.c_str()) && ok;
  ::closedir(dir);
  return ok;
}

bool remove_entry(int parent, const char* name) {
  struct stat st {};
  // AT_SYMLINK_NOFOLLOW makes a link count as a non-folder, so the unlinkat below removes the link
  // itself. An entry that is already gone counts as removed.
  if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (S_ISDIR(st.st_mode)) {
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    if (!remove_contents(fd)) return false;
    return ::unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT;
  }
  return ::unlinkat(parent, name, 0) == 0 || errno == ENOENT;
}

}  // namespace

bool sync_path(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  return ::fsync(fd.get()) == 0;
}

bool sync_folder_of(const std::string& path) { return sync_path(folder_of(path)); }

bool truncate_path(const std::string& path, uint64_t size) {
  return ::truncate(path.c_str(), static_cast<off_t>(size)) == 0;
}

bool remove_tree_below(const std::string& root, const std::string& relative) {
  const std::vector<std::string> parts = split_components(relative);
  for (const std::string& part : parts)
    if (part == "." || part == "..") return false;

  if (parts.empty()) {
    // The root itself: empty it without following links, then remove it.
    struct stat st {};
    if (::lstat(root.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return ::unlink(root.c_str()) == 0;
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    if (!remove_contents(fd)) return false;
    return ::rmdir(root.c_str()) == 0 || errno == ENOENT;
  }

  int parentFd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parentFd < 0) return errno == ENOENT;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const int next = ::openat(parentFd, parts[i].c_str(),
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // errno is saved before close, which may overwrite it.
    const int openErrno = errno;
    ::close(parentFd);
    // A missing component means the target is already gone; a link among the
    // components (ELOOP, ENOTDIR) is refused.
    if (next < 0) return openErrno == ENOENT;
    parentFd = next;
  }
  UniqueFd parent(parentFd);
  return remove_entry(parent.get(), parts.back().c_str());
}

}  // namespace velq::platform
