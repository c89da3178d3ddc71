/*
 * Starts a local server as a recorded child, watches it on a detached thread, and finds a server
 * recorded by this run or an earlier one. start_server_process spawns the program with its output
 * in the role's log files, writes its child record, calls on_started, then hands the waiting to a
 * thread that removes the record, logs the end line and calls on_exit. recorded_server_for_port
 * reads the role's record and uses server_port_of to keep that server only when its command line
 * names the requested port; otherwise it stops the server and forgets its record.
 */
#include "ai/server_process.h"

#include <charconv>
#include <cstring>
#include <iostream>
#include <system_error>
#include <thread>

#include "common/child_record.h"
#include "platform/process.h"

namespace velq::ai {

std::string server_exit_line(const std::string& program, int pid, const platform::ChildExit& how,
                             const std::string& error_log) {
  std::string line = "[Local model] " + program + " (pid " + std::to_string(pid) + ") ";
  // A signal is checked before the exit code, and a negative code with no signal gives only
  // "ended". For example, pid 42 exiting with 1 gives "[Local model] prog (pid 42) exited with
  // status 1; its error output is in" followed by the log path.
  if (how.signal != 0)
    line += "was ended by signal " + std::to_string(how.signal);
  else if (how.code >= 0)
    line += "exited with status " + std::to_string(how.code);
  else
    line += "ended";
  return line + "; its error output is in " + error_log;
}

int start_server_process(const LocalRuntimeConfig& config, const std::vector<std::string>& argv,
                         const std::string& log_name, const std::function<void()>& on_started,
                         std::function<void()> on_exit) {
  platform::SpawnOptions options;
  options.argv = argv;
  options.stdin_to = platform::Redirect::null();
  options.stdout_to = platform::Redirect::file(config.log_path(log_name));
  options.stderr_to = platform::Redirect::file(config.error_log_path(log_name));
  options.own_process_group = true;
  auto started = platform::spawn_process(options);
  if (!started.ok()) {
    std::cerr << "Cannot start " << argv.front() << ": " << std::strerror(started.error) << std::endl;
    return -1;
  }
  int pid = started.child.pid;
  const std::string records = config.child_records_dir();
  // A server that cannot be recorded is stopped with no grace period and its record is removed, so
  // no unrecorded server is left running and on_started is never called for it.
  if (std::string error; !record_child(records, log_name, pid, error)) {
    std::cerr << "Cannot record " << argv.front() << " (pid " << pid << "), so it is stopped: " << error << std::endl;
    platform::stop_child(pid, std::chrono::milliseconds(0));
    forget_child(records, log_name, pid);
    return -1;
  }
  // on_started runs before the waiting thread exists, so it always comes before on_exit.
  on_started();
  try {
    // Everything the detached thread needs is captured by value, and on_exit is moved in, because
    // the thread outlives this call and its arguments.
    std::thread([pid, records, log_name, program = argv.front(), error_log = config.error_log_path(log_name),
                 on_exit = std::move(on_exit)] {
      const platform::ChildExit how = platform::wait_for_child_exit(pid);
      // The record is removed before on_exit runs, so code reacting to the end no longer finds the
      // ended server recorded.
      forget_child(records, log_name, pid);
      std::cerr << server_exit_line(program, pid, how, error_log) << std::endl;
      on_exit();
    }).detach();
  } catch (const std::system_error& e) {
    // Without its waiter nothing would notice the end: it does not run.
    std::cerr << "Cannot watch " << argv.front() << ": " << e.what() << std::endl;
    platform::stop_child(pid, std::chrono::milliseconds(0));
    forget_child(records, log_name, pid);
    // on_started has already run, so on_exit is called here to pair with it.
    on_exit();
    return -1;
  }
  return pid;
}

int server_port_of(const std::vector<std::string>& argv) {
  int port = kDefaultLlmServerPort;
  // Index 0, the program, is skipped, and a trailing "--port" with no value is ignored. A later
  // "--port" overrides an earlier one: {"srv","--port","8080","--port","x"} gives -1, and {"srv"}
  // gives kDefaultLlmServerPort.
  for (size_t i = 1; i + 1 < argv.size(); ++i) {
    if (argv[i] != "--port") continue;
    const std::string& value = argv[i + 1];
    int n = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    // The value must parse completely and lie within 1 to 65535: "80a", "0" and "70000" all give
    // -1.
    port = (ec == std::errc() && end == value.data() + value.size() && n >= 1 && n <= 65535) ? n : -1;
  }
  return port;
}

std::optional<platform::ProcessIdentity> recorded_server_for_port(const LocalRuntimeConfig& config,
                                                                  const std::string& role, int port) {
  const std::string records = config.child_records_dir();
  auto id = recorded_child(records, role);
  if (!id) return std::nullopt;
  auto argv = platform::process_arguments(*id);
  // No command line to judge by: one that still runs stays ours.
  if (!argv) return platform::still_running(*id) ? id : std::nullopt;
  const int its_port = server_port_of(*argv);
  if (its_port == port) return id;
  std::cout << "Stopping the " << role << " (pid " << id->pid << ") started for port " << its_port
            << ": port " << port << " is configured now" << std::endl;
  // If the stop fails, the record is kept and nullopt is still returned.
  if (platform::stop_process(*id, config.server_stop_timeout))
    forget_child(records, role, id->pid);
  else
    std::cerr << "The " << role << " (pid " << id->pid << ") did not end" << std::endl;
  return std::nullopt;
}

}  // namespace velq::ai
