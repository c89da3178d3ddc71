#pragma once
// Runs a program to its end and captures its standard output.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/process.h"

namespace velq::platform {

struct CapturedOutput {
  int spawn_error = 0;       // non-zero (errno-style) when the program could not be started
  std::string head;          // the first keep_bytes bytes of its standard output
  uint64_t total_bytes = 0;  // how much it wrote in all
  int exit_code = -1;        // as wait_for_exit reports it
  bool started() const { return spawn_error == 0; }
};

// Starts the program with its standard output on a pipe (the other streams
// as options say), reads that pipe to its end, keeping only the first
// keep_bytes bytes so that a chatty program never blocks on a full pipe nor
// grows our memory, and waits for the program to end.
CapturedOutput capture_output(SpawnOptions options, size_t keep_bytes);

}  // namespace velq::platform
