/*
 * Closes any descriptor already held before taking the new one; a negative value means none.
 */
#include "platform/unique_fd.h"

#include <unistd.h>

namespace velq::platform {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

}  // namespace velq::platform
