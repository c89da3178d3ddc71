#include "platform/parent_death.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <climits>

namespace velq::platform {

bool die_with_parent(std::optional<int> expected_parent) {
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return false;
  return !expected_parent || ::getppid() == *expected_parent;
}

void arm_own_deadline(std::chrono::seconds limit) {
  // The default action of SIGALRM ends the process; an inherited "ignore"
  // would turn the deadline off.
  ::signal(SIGALRM, SIG_DFL);
  const auto seconds = limit.count() <= 0 ? 0 : (limit.count() > UINT_MAX ? UINT_MAX : limit.count());
  ::alarm(static_cast<unsigned>(seconds));
}

int own_pid() { return static_cast<int>(::getpid()); }

}  // namespace velq::platform
