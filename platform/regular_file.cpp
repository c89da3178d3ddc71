#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/fd_io.h"

namespace velq::platform {

RegularFile open_regular_file(const std::string& path) {
  RegularFile file;
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  file.fd.reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!file.fd) {
    file.error = errno;
    return file;
  }
  struct stat st {};
  if (::fstat(file.fd.get(), &st) != 0) {
    file.error = errno;
    file.fd.reset();
    return file;
  }
  if (!S_ISREG(st.st_mode)) {
    file.error = EINVAL;
    file.fd.reset();
    return file;
  }
  int flags = ::fcntl(file.fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(file.fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    file.error = errno;
    file.fd.reset();
    return file;
  }
  file.size = static_cast<uint64_t>(st.st_size);
  file.owner = st.st_uid;
  file.mode = st.st_mode & 07777;
  return file;
}

int read_to_end(int fd, uint64_t max_bytes, std::vector<uint8_t>& out) {
  out.clear();
  struct stat st {};
  const off_t offset = ::lseek(fd, 0, SEEK_CUR);
  if (::fstat(fd, &st) == 0 && offset >= 0 && st.st_size > offset) {
    const auto left = static_cast<uint64_t>(st.st_size - offset);
    // Refused from its size alone: reading up to the limit first would cost
    // the limit in memory (a sparse file of any size costs nothing to make).
    if (left > max_bytes) return EFBIG;
    // Otherwise the size is a hint for the first allocation only: the loop
    // below still counts what is actually read.
    out.reserve(static_cast<size_t>(left));
  }
  constexpr size_t kStep = size_t{1} << 16;
  for (;;) {
    // One byte past the limit is asked for, so that a file of exactly
    // max_bytes is accepted and a longer one is noticed.
    uint64_t room = max_bytes - out.size();
    size_t step = room >= kStep ? kStep : static_cast<size_t>(room) + 1;
    size_t used = out.size();
    out.resize(used + step);
    long got = read_fd(fd, reinterpret_cast<char*>(out.data() + used), step);
    if (got < 0) {
      int error = errno;
      out.clear();
      return error;
    }
    out.resize(used + static_cast<size_t>(got));
    if (out.size() > max_bytes) {
      out.clear();
      return EFBIG;
    }
    if (got == 0) return 0;
  }
}

int read_regular_file(const std::string& path, uint64_t max_bytes, std::vector<uint8_t>& out) {
  out.clear();
  RegularFile file = open_regular_file(path);
  if (!file.ok()) return file.error;
  return read_to_end(file.fd.get(), max_bytes, out);
}

}  // namespace velq::platform
