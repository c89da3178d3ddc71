#include "platform/unique_fd.h"

#include <unistd.h>

#include <cerrno>

namespace velq::platform {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

long read_fd(int fd, char* buf, unsigned long n) {
  for (;;) {
    ssize_t got = ::read(fd, buf, n);
    if (got >= 0 || errno != EINTR) return static_cast<long>(got);
  }
}

bool write_all_fd(int fd, const char* data, unsigned long n) {
  while (n > 0) {
    ssize_t put = ::write(fd, data, n);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += put;
    n -= static_cast<unsigned long>(put);
  }
  return true;
}

}  // namespace velq::platform
