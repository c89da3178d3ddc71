#pragma once
// Runs a program to its end and captures its standard output.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/process.h"

namespace velq::platform {

struct CapturedOutput {
  int spawn_error = 0;       // non-zero (errno-style) when the program could not be started
  std::string head;          // the first keep_bytes bytes of its standard output
  uint64_t total_bytes = 0;  // how much it wrote in all (what was read of it)
  int exit_code = -1;        // as wait_for_exit reports it
  bool timed_out = false;    // the program outlived the timeout and was stopped
  bool started() const { return spawn_error == 0; }
};

struct CaptureLimits {
  // How long the program may run; then it is stopped (stop_child).
  std::chrono::milliseconds timeout = std::chrono::seconds(30);
  // How long the pipe is still read once the program has ended: a process it
  // left running in the background may hold the pipe open for good.
  std::chrono::milliseconds drain = std::chrono::milliseconds(200);
  // Between SIGTERM and SIGKILL when the program is stopped.
  std::chrono::milliseconds grace = std::chrono::seconds(2);
};

// Starts the program with its standard output on a pipe (the other streams
// as options say) and reads that pipe until its end, or until the program
// has ended and the drain time has passed, or until the timeout stops the
// program. Only the first keep_bytes bytes are kept, so that a chatty
// program never blocks on a full pipe nor grows our memory.
CapturedOutput capture_output(SpawnOptions options, size_t keep_bytes, const CaptureLimits& limits = {});

}  // namespace velq::platform
