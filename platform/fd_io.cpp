/*
 * Descriptor I/O in two families. Plain loops (read_fd, write_all_fd, read_exact_fd) block and
 * retry on EINTR. Deadline forms call wait_ready before each read or write, so a silent peer ends
 * as kTimeout instead of a blocked call. read_exact_by builds on read_some_by and returns its
 * failure with the total moved so far.
 */
#include "platform/fd_io.h"

#include <limits.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace velq::platform {
namespace {

// Waits for events on fd until the deadline; false with r's status set to
// kTimeout or kError when it did not come. Hang-up and error conditions count
// as ready: the next read or write reports them.
bool wait_ready(int fd, short events, Deadline deadline, IoResult& r) {
  // poll skips a negative descriptor and would only time out.
  if (fd < 0) {
    r.status = IoStatus::kError;
    r.error = EBADF;
    return false;
  }
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    // Once the deadline has passed, timeout stays 0 and poll only looks once, so a descriptor that
    // is already ready still gets its transfer.
    int timeout = 0;
    if (deadline > now) {
      // Rounded up, so that a wait never ends a little before its deadline.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
      timeout = static_cast<int>(std::min<long long>(left, INT_MAX));
    }
    pollfd p{fd, events, 0};
    int rc = ::poll(&p, 1, timeout);
    if (rc > 0) return true;
    if (rc == 0) {
      // poll may return 0 before the deadline, for one because the timeout is capped at INT_MAX
      // ms, so a timeout is reported only once the clock has reached the deadline.
      if (std::chrono::steady_clock::now() < deadline) continue;
      r.status = IoStatus::kTimeout;
      return false;
    }
    if (errno == EINTR) continue;
    r.status = IoStatus::kError;
    r.error = errno;
    return false;
  }
}

}  // namespace

long read_fd(int fd, char* buf, unsigned long n) {
  for (;;) {
    ssize_t got = ::read(fd, buf, n);
    // On error, -1 is returned with errno as read left it.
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

bool read_exact_fd(int fd, void* buf, size_t n) {
  auto* p = static_cast<char*>(buf);
  while (n > 0) {
    long got = read_fd(fd, p, n);
    // A 0 from read_fd means end of input, which fails the exact read just as -1 does.
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

IoResult read_some_by(int fd, void* buf, size_t n, Deadline deadline) {
  IoResult r;
  // An empty read succeeds without polling, since there is nothing to wait for.
  if (n == 0) return r;
  for (;;) {
    if (!wait_ready(fd, POLLIN, deadline, r)) return r;
    ssize_t got = ::read(fd, buf, n);
    if (got > 0) {
      r.bytes = static_cast<size_t>(got);
      return r;
    }
    if (got == 0) {
      r.status = IoStatus::kEnd;
      return r;
    }
    // After EAGAIN, the loop polls again against the same deadline rather than failing.
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    r.status = IoStatus::kError;
    r.error = errno;
    return r;
  }
}

IoResult read_exact_by(int fd, void* buf, size_t n, Deadline deadline) {
  IoResult total;
  auto* p = static_cast<char*>(buf);
  while (total.bytes < n) {
    IoResult step = read_some_by(fd, p + total.bytes, n - total.bytes, deadline);
    if (!step.ok()) {
      // bytes tells how much of buf is filled. With n 8 and 5 bytes in before the peer closes, the
      // result is kEnd with bytes 5.
      step.bytes = total.bytes;
      return step;
    }
    total.bytes += step.bytes;
  }
  return total;
}

IoResult write_all_by(int fd, const void* data, size_t n, Deadline deadline) {
  IoResult r;
  const auto* p = static_cast<const char*>(data);
  while (r.bytes < n) {
    if (!wait_ready(fd, POLLOUT, deadline, r)) return r;
    size_t step = std::min<size_t>(n - r.bytes, PIPE_BUF);
    ssize_t put = ::write(fd, p + r.bytes, step);
    if (put >= 0) {
      r.bytes += static_cast<size_t>(put);
      continue;
    }
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    r.status = IoStatus::kError;
    r.error = errno;
    return r;
  }
  return r;
}

std::optional<size_t> unread_bytes(int fd) {
  int n = 0;
  if (::ioctl(fd, FIONREAD, &n) != 0 || n < 0) return std::nullopt;
  return static_cast<size_t>(n);
}

}  // namespace velq::platform
