/*
 * Runs this same program again as a child through posix_spawn, waits for it, and reports its exit
 * code or signal.
 */
#include "bench/compare/child_process.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace velq::bench {

ChildOutcome runSelf(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"/proc/self/exe"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  // raw points into argv's strings, so argv must stay alive until posix_spawn has returned.
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // posix_spawn_file_actions_addclosefrom_np is a glibc extension that closes every descriptor
  // from 3 upward in the child.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error(std::string("cannot start a benchmark phase: ") + std::strerror(rc));

  int status = 0;
  // waitpid is retried on EINTR so that a signal delivered to the parent does not abandon the
  // child; any other error throws.
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) throw std::runtime_error(std::string("waitpid: ") + std::strerror(errno));
  ChildOutcome outcome;
  // For a child killed by a signal, exitCode keeps its default of -1.
  if (WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  return outcome;
}

}  // namespace velq::bench
