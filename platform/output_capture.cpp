/*
 * Spawns a program with its stdout on a pipe and reads the pipe in short steps, so each pass can
 * check for exit. An exit opens a drain window, while passing the timeout stops the child.
 */
#include "platform/output_capture.h"

#include <algorithm>

#include "platform/fd_io.h"

namespace velq::platform {
namespace {

// How often a silent pipe is left to check whether the program has ended.
constexpr auto kExitCheck = std::chrono::milliseconds(20);

}  // namespace

CapturedOutput capture_output(SpawnOptions options, size_t keep_bytes, const CaptureLimits& limits) {
  using Clock = std::chrono::steady_clock;
  CapturedOutput out;
  options.stdout_to = Redirect::pipe();
  SpawnResult spawned = spawn_process(options);
  if (!spawned.ok()) {
    out.spawn_error = spawned.error;
    return out;
  }
  const int pid = spawned.child.pid;
  const Deadline give_up = Clock::now() + limits.timeout;
  std::optional<Deadline> drain_until;  // set once the program has ended
  char buf[16384];
  for (;;) {
    const Deadline limit = drain_until ? *drain_until : give_up;
    // Each read waits at most kExitCheck, so a silent pipe held open by a leftover process still
    // lets the exit check run.
    const Deadline step_end = std::min(limit, Clock::now() + kExitCheck);
    IoResult r = read_some_by(spawned.child.stdout_pipe.get(), buf, sizeof buf, step_end);
    if (r.status == IoStatus::kEnd || r.status == IoStatus::kError) break;
    if (r.ok()) {
      if (out.head.size() < keep_bytes) out.head.append(buf, std::min(r.bytes, keep_bytes - out.head.size()));
      out.total_bytes += r.bytes;
    }
    const Deadline now = Clock::now();
    // An unknown exit state counts as exited, which starts the drain instead of waiting for the
    // timeout.
    if (!drain_until && has_exited(pid).value_or(true)) drain_until = now + limits.drain;
    if (drain_until && now >= *drain_until) break;
    if (!drain_until && now >= give_up) {
      out.timed_out = true;
      break;
    }
  }
  // Closing our end first means a writer still holding the pipe gets EPIPE instead of blocking
  // while we wait.
  spawned.child.stdout_pipe.reset();
  out.exit_code = out.timed_out ? stop_child(pid, limits.grace) : wait_for_exit(pid);
  return out;
}

}  // namespace velq::platform
