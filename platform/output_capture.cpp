#include "platform/output_capture.h"

#include <algorithm>

namespace velq::platform {

CapturedOutput capture_output(SpawnOptions options, size_t keep_bytes) {
  CapturedOutput out;
  options.stdout_to = Redirect::pipe();
  SpawnResult spawned = spawn_process(options);
  if (!spawned.ok()) {
    out.spawn_error = spawned.error;
    return out;
  }
  char buf[16384];
  for (;;) {
    long got = read_fd(spawned.child.stdout_pipe.get(), buf, sizeof buf);
    if (got <= 0) break;
    size_t n = static_cast<size_t>(got);
    if (out.head.size() < keep_bytes) out.head.append(buf, std::min(n, keep_bytes - out.head.size()));
    out.total_bytes += n;
  }
  spawned.child.stdout_pipe.reset();
  out.exit_code = wait_for_exit(spawned.child.pid);
  return out;
}

}  // namespace velq::platform
