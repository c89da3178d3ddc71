#pragma once
// Child processes: started with posix_spawn from an argv vector (never a
// shell string), with every descriptor from 3 up closed in the child and
// SIGPIPE back at its default there, so a child never inherits the service's
// sockets, pipes or the single-instance guard.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unique_fd.h"

namespace velq::platform {

// Where one standard stream of the child goes.
struct Redirect {
  enum class Kind { Inherit, Pipe, Null, File };
  Kind kind = Kind::Inherit;
  std::string path;  // Kind::File: truncated and written (stdout, stderr) or read (stdin)

  static Redirect inherit() { return {}; }
  static Redirect pipe() { return {Kind::Pipe, {}}; }
  static Redirect null() { return {Kind::Null, {}}; }
  static Redirect file(std::string path) { return {Kind::File, std::move(path)}; }
};

struct SpawnOptions {
  // argv[0] is the program: a path, or a bare name looked up in our PATH.
  std::vector<std::string> argv;
  // The child's whole environment as "NAME=value" entries; nullopt inherits
  // ours. Pass a changed environment here rather than calling setenv, which
  // is not safe while other threads read the environment.
  std::optional<std::vector<std::string>> environment;
  std::optional<std::string> working_directory;
  Redirect stdin_to, stdout_to, stderr_to;
  // The child leads a new process group, so that terminate_children can end
  // it together with everything it started. Such children are tracked by the
  // base name of argv[0] until they are reaped through wait_for_exit or
  // try_wait.
  bool own_process_group = false;
};

struct SpawnedChild {
  int pid = -1;
  // Our ends of the Kind::Pipe streams (close-on-exec); invalid otherwise.
  UniqueFd stdin_pipe, stdout_pipe, stderr_pipe;
};

struct SpawnResult {
  SpawnedChild child;
  int error = 0;  // errno-style code; 0 when the child was started
  bool ok() const { return error == 0; }
};

SpawnResult spawn_process(const SpawnOptions& options);

// Exit code of a child that exited, or 128 + signal number for one ended by a
// signal; -1 when pid is not our child.
int wait_for_exit(int pid);
// How a child ended: its exit code, or the signal that ended it (code -1
// then); code -1 and signal 0 when pid is not our child.
struct ChildExit {
  int code = -1;
  int signal = 0;
};
// wait_for_exit, with the exit code and the signal kept apart.
ChildExit wait_for_child_exit(int pid);
// The same without blocking: nullopt while the child still runs.
std::optional<int> try_wait(int pid);
// Whether the child has ended, without reaping it (its status stays for
// wait_for_exit); nullopt when pid is not an unreaped child of ours.
std::optional<bool> has_exited(int pid);
// Polls try_wait until the child ends or the timeout passes.
std::optional<int> wait_for_exit_within(int pid, std::chrono::milliseconds timeout);

// Stops one child of ours: SIGTERM to it (to its whole process group when it
// leads one), up to grace for it to end, then SIGKILL to whatever is left of
// it or its group, and reaps it. Returns its status as wait_for_exit does;
// -1, with nothing signalled, when pid is not an unreaped child of ours.
int stop_child(int pid, std::chrono::milliseconds grace);

// Sends SIGTERM to the process group of every tracked child whose program
// base name equals exe_name (ignoring case), waits up to grace for them to
// end, then sends SIGKILL to the groups still there. Returns how many groups
// were signalled. A child's group is signalled only while the child is not
// yet reaped, so its id cannot have been reused.
int terminate_children(std::string_view exe_name, std::chrono::milliseconds grace);

// Ends the process at once with the given code after flushing standard
// output and standard error, without running destructors or joining threads
// (used where a worker or consumer thread may never return).
[[noreturn]] void exit_now(int code);

}  // namespace velq::platform
