/*
 * Works on entries below a folder only through descriptors: a path is opened one component at a
 * time with openat from the previous one, links are refused by O_NOFOLLOW, and each name must
 * first pass as one plain component. A listing reads names from a duplicated descriptor, then
 * classifies each with fstatat and sorts them by name.
 */
#include "platform/folder_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace velq::platform {
namespace {

// O_DIRECTORY makes openat fail with ENOTDIR on anything but a folder, and O_NOFOLLOW makes it
// fail with ELOOP on a link.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Rejects anything that would reach beyond one entry of dir: "a/b", ".", "..", "", and names with
// an embedded NUL, which c_str() would cut short.
bool plain_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

FdResult failed(int error) {
  FdResult r;
  r.error = error;
  return r;
}

}  // namespace

FdResult open_folder(const std::string& path) {
  FdResult r;
  r.fd.reset(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!r.fd) r.error = errno;
  return r;
}

FdResult open_folder_below(int base, const std::vector<std::string>& parts, bool create, mode_t mode) {
  FdResult r;
  // A duplicate, so reassigning r.fd below never closes the caller's base; with empty parts the
  // result is just a new descriptor for base.
  r.fd.reset(::fcntl(base, F_DUPFD_CLOEXEC, 0));
  if (!r.fd) return failed(errno);
  for (const std::string& part : parts) {
    if (!plain_name(part)) return failed(EINVAL);
    if (create && ::mkdirat(r.fd.get(), part.c_str(), mode) != 0 && errno != EEXIST) return failed(errno);
    // What mkdirat found or made is opened only when it is a folder and not
    // a link to one.
    UniqueFd next(::openat(r.fd.get(), part.c_str(), kFolderFlags));
    if (!next) return failed(errno);
    // The move closes the previous component's descriptor, so at most two are open at any time.
    r.fd = std::move(next);
  }
  return r;
}

FdResult create_file_in(int dir, const std::string& name, mode_t mode) {
  if (!plain_name(name)) return failed(EINVAL);
  FdResult r;
  r.fd.reset(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!r.fd) r.error = errno;
  return r;
}

int rename_in(int dir, const std::string& from, const std::string& to) {
  if (!plain_name(from) || !plain_name(to)) return EINVAL;
  return ::renameat(dir, from.c_str(), dir, to.c_str()) == 0 ? 0 : errno;
}

int remove_file_in(int dir, const std::string& name) {
  if (!plain_name(name)) return EINVAL;
  return ::unlinkat(dir, name.c_str(), 0) == 0 ? 0 : errno;
}

int set_mode(int fd, mode_t mode) { return ::fchmod(fd, mode) == 0 ? 0 : errno; }

namespace {

void examine(int dir, FolderEntry& entry) {
  const char* name = entry.name.c_str();
  struct stat st {};
  entry.kind = EntryKind::kOther;
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    entry.kind = EntryKind::kFolder;
  } else if (S_ISREG(st.st_mode)) {
    entry.kind = EntryKind::kFile;
  } else if (S_ISLNK(st.st_mode)) {
    entry.link = true;
    // A link is followed only to see whether it names a regular file; a link
    // to a folder is never walked into.
    if (::fstatat(dir, name, &st, 0) == 0 && S_ISREG(st.st_mode)) entry.kind = EntryKind::kFile;
  }
}

}  // namespace

FolderListing list_folder_entries(int dir) {
  FolderListing listing;
  // fdopendir owns the descriptor it is given; the caller keeps its own.
  int own = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
  if (own < 0) {
    listing.error = errno;
    return listing;
  }
  DIR* stream = ::fdopendir(own);
  if (stream == nullptr) {
    listing.error = errno;
    ::close(own);
    return listing;
  }
  ::rewinddir(stream);  // a duplicate shares the offset of an earlier listing
  for (;;) {
    // readdir returns null both at the end and on error; clearing errno first tells them apart,
    // and listing.error stays 0 at the end.
    errno = 0;
    dirent* entry = ::readdir(stream);
    if (entry == nullptr) {
      listing.error = errno;
      break;
    }
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    listing.entries.push_back({std::move(name), EntryKind::kOther, false});
  }
  if (listing.error == 0) {
    // Entries are classified only after the whole read; a failed read discards everything, so a
    // caller never sees a partial listing.
    for (FolderEntry& e : listing.entries) examine(dir, e);
    std::sort(listing.entries.begin(), listing.entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  } else {
    listing.entries.clear();
  }
  ::closedir(stream);
  return listing;
}

}  // namespace velq::platform
