#include "platform/process_priority.h"

#include <sys/resource.h>

#include <cerrno>

namespace velq::platform {

bool lower_own_priority(int nice_value) {
  // -1 is also a valid priority: only errno tells a failure apart.
  errno = 0;
  int current = ::getpriority(PRIO_PROCESS, 0);
  if (errno != 0) return false;
  if (current >= nice_value) return true;
  return ::setpriority(PRIO_PROCESS, 0, nice_value) == 0;
}

}  // namespace velq::platform
