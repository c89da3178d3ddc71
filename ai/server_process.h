#pragma once
// A local server run as a child: its own process group (tracked, so that only
// our own servers are ever signalled), its output in log files in the data
// root, and a thread of its own that waits for it to end, so that no pool
// worker is held for the server's life.

#include <functional>
#include <string>
#include <vector>

#include "ai/local_runtime_config.h"

namespace velq::ai {

// Starts argv; on success calls on_started (before anything can see the
// process end) and later, on the waiting thread, on_exit once the process
// has ended and was reaped. Returns the pid, or -1 after one line on
// standard error when it cannot be started (no callback is called then).
int start_server_process(const LocalRuntimeConfig& config, const std::vector<std::string>& argv,
                         const std::string& log_name, const std::function<void()>& on_started,
                         std::function<void()> on_exit);

}  // namespace velq::ai
