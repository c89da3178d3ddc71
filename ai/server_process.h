#pragma once
// A local server run as a child: its own process group (tracked, so that only
// our own servers are ever signalled), its output in log files in the data
// root, a record of exactly which process it is (so that a later run of the
// service recognises it, see common/child_record.h), and a thread of its own
// that waits for it to end, so that no pool worker is held for the server's
// life. Its end is logged with its exit status or signal.

#include <functional>
#include <string>
#include <vector>

#include "ai/local_runtime_config.h"
#include "platform/process.h"

namespace velq::ai {

// The line logged when a server has ended: its program, pid, exit status or
// signal, and the file that holds its error output.
std::string server_exit_line(const std::string& program, int pid, const platform::ChildExit& how,
                             const std::string& error_log);

// Starts argv, its record under the role log_name and its output in
// log_name's log files; on success calls on_started (before anything can
// see the process end) and later, on the waiting thread, on_exit once the
// process has ended and was reaped. Returns the pid, or -1 after one line
// on standard error when it cannot be started or recorded (no callback is
// called then; a server that could not be recorded is stopped).
int start_server_process(const LocalRuntimeConfig& config, const std::vector<std::string>& argv,
                         const std::string& log_name, const std::function<void()>& on_started,
                         std::function<void()> on_exit);

}  // namespace velq::ai
