#pragma once
// A local server run as a child: its own process group (tracked, so that only
// our own servers are ever signalled), its output in log files in the data
// root, a record of exactly which process it is (so that a later run of the
// service recognises it, see common/child_record.h), and a thread of its own
// that waits for it to end, so that no pool worker is held for the server's
// life. Its end is logged with its exit status or signal.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ai/local_runtime_config.h"
#include "platform/process.h"
#include "platform/process_identity.h"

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

// The port a server's command line names: the value after its last
// "--port", the server program's own default without one, -1 when the value
// is not a port.
int server_port_of(const std::vector<std::string>& argv);

// The server of role that this run or an earlier one started and that still
// runs, when it was started for port (it may still be coming up); nullopt
// when there is none. One started for another port (the setting changed
// since) serves no one who asks ours: it is stopped, its identity checked
// before each signal, its record removed, and nullopt returned, so that ours
// can be started. Only the record tells which server is ours: a program of
// the same name that someone else started never is.
std::optional<platform::ProcessIdentity> recorded_server_for_port(const LocalRuntimeConfig& config,
                                                                  const std::string& role, int port);

}  // namespace velq::ai
