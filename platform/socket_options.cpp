/*
 * Sets address reuse and close-on-exec on a listening socket; a failure of either call is ignored.
 */
#include "platform/socket_options.h"

#include <fcntl.h>
#include <sys/socket.h>

namespace velq::platform {

void prepare_listening_socket(int fd) {
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

}  // namespace velq::platform
