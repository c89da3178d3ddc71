#include "ai/server_process.h"

#include <cstring>
#include <iostream>
#include <system_error>
#include <thread>

#include "platform/process.h"

namespace velq::ai {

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
  on_started();
  try {
    std::thread([pid, on_exit = std::move(on_exit)] {
      platform::wait_for_exit(pid);
      on_exit();
    }).detach();
  } catch (const std::system_error& e) {
    // Without its waiter nothing would notice the end: it does not run.
    std::cerr << "Cannot watch " << argv.front() << ": " << e.what() << std::endl;
    platform::stop_child(pid, std::chrono::milliseconds(0));
    on_exit();
    return -1;
  }
  return pid;
}

}  // namespace velq::ai
