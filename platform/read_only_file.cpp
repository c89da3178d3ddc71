/*
 * Opens a file read-only and serves positioned reads and size queries on that one descriptor. Open
 * retries while interrupted and returns a shared, immutable object; readAt loops until the whole
 * range is filled; currentSize asks fstat on every call.
 */
#include "platform/read_only_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace velq::platform {

std::shared_ptr<const ReadOnlyFile> ReadOnlyFile::open(const std::string& path) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  return std::make_shared<const ReadOnlyFile>(UniqueFd(fd), path);
}

bool ReadOnlyFile::readAt(uint64_t offset, size_t size, char* out) const {
  while (size > 0) {
    const ssize_t got = ::pread(fd_.get(), out, size, static_cast<off_t>(offset));
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return false;  // the file ends first
    out += got;
    offset += static_cast<uint64_t>(got);
    size -= static_cast<size_t>(got);
  }
  return true;
}

uint64_t ReadOnlyFile::currentSize() const {
  struct stat st {};
  // A negative size is reported as 0, the same as a failed fstat, so 0 alone does not tell an
  // empty file from an error.
  if (::fstat(fd_.get(), &st) != 0 || st.st_size < 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

}  // namespace velq::platform
