#pragma once
// Runs a phase of the benchmark in a fresh process of this same program, so
// that each phase's peak memory is its own and an open is a cold start.

#include <string>
#include <vector>

namespace velq::bench {

struct ChildOutcome {
  int exitCode = -1;  // -1 when the child died of a signal
  int signal = 0;
};

// Runs this program (/proc/self/exe) with `args` and waits for it. Standard
// input, output and error are shared; descriptors from 3 up are closed in the
// child. Throws when the program cannot be started.
ChildOutcome runSelf(const std::vector<std::string>& args);

}  // namespace velq::bench
