#pragma once
// Recognising one particular process again later, also from another run of
// the service: a pid alone may have been reused, so a process is named by
// its pid, the moment it started (in clock ticks since boot, from
// /proc/<pid>/stat), the boot it started in and the program it runs.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velq::platform {

struct ProcessIdentity {
  int pid = -1;
  uint64_t start_ticks = 0;
  std::string boot_id;  // /proc/sys/kernel/random/boot_id
  std::string program;  // the target of /proc/<pid>/exe, without a " (deleted)" mark

  bool operator==(const ProcessIdentity&) const = default;
};

// The identity of a running process; nullopt when there is none with that
// pid, it has already ended (a zombie), or it cannot be inspected.
std::optional<ProcessIdentity> process_identity(int pid);

// Whether the very process named still runs.
bool still_running(const ProcessIdentity& id);

// The command line the very process named runs with (its argv, as
// /proc/<pid>/cmdline holds it); nullopt when it no longer runs or cannot be
// read. Read before its identity is checked again, so that a process that
// took over the pid meanwhile is never taken for it.
std::optional<std::vector<std::string>> process_arguments(const ProcessIdentity& id);

// The state letter and start time of a /proc/<pid>/stat line. The command
// name in parentheses may hold spaces and parentheses itself, so the fields
// are counted from its last closing parenthesis.
struct StatFields {
  char state = '?';
  uint64_t start_ticks = 0;
};
std::optional<StatFields> parse_proc_stat(std::string_view line);

// Waits until the process named has ended, polling; false when it still
// runs after timeout.
bool wait_until_ended(const ProcessIdentity& id, std::chrono::milliseconds timeout);

// Ends a process that need not be our child (one started by an earlier run):
// SIGTERM to its process group when it leads one (to itself otherwise), up to
// grace for it to end, then SIGKILL. The identity is checked again right
// before each signal, so a stranger that took over the pid is never
// signalled. True once it has ended (within a few seconds after SIGKILL).
bool stop_process(const ProcessIdentity& id, std::chrono::milliseconds grace);

}  // namespace velq::platform
