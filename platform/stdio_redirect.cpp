/*
 * Flushes buffered stdout, copies descriptor 1 to a close-on-exec descriptor numbered 3 or above,
 * then points 1 at standard error.
 */
#include "platform/stdio_redirect.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace velq::platform {

int move_stdout_to_private_fd() {
  std::fflush(stdout);
  int fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return -1;
  // On failure the copy is closed and descriptor 1 is left unchanged.
  if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace velq::platform
