/*
 * Starts a child with posix_spawn whose descriptor 3 is the write end of a pipe, and gathers what
 * it writes into reports_. read_until collects while the child runs; kill_and_collect kills and
 * reaps it, then drains what is left in the pipe. The destructor kills and reaps any child still
 * running, so a failed test leaves none behind.
 */
#include "support/reporting_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velq::test {

ReportingChild::ReportingChild(const std::string& program, const std::vector<std::string>& args,
                               char* const* envp) {
  int fds[2];
  // If the pipe cannot be made, pid_ stays -1 and started() is false.
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 onto 3 gives the child a copy without O_CLOEXEC; descriptors from 4 up are closed in the
  // child.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  posix_spawn_file_actions_addclosefrom_np(&actions, 4);
  std::vector<std::string> storage{program};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp ? envp : environ) == 0) pid_ = pid;
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  read_fd_ = fds[0];
}

ReportingChild::~ReportingChild() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (read_fd_ >= 0) ::close(read_fd_);
}

void ReportingChild::read_until(Clock::time_point deadline, const std::function<bool()>& done) {
  char buffer[4096];
  for (Clock::time_point now; started() && (now = Clock::now()) < deadline;) {
    if (done && done()) return;
    pollfd wait{read_fd_, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    // One extra millisecond keeps a sub-millisecond remainder from becoming a zero timeout that
    // spins.
    if (::poll(&wait, 1, static_cast<int>(left.count()) + 1) <= 0) continue;
    const ssize_t n = ::read(read_fd_, buffer, sizeof buffer);
    if (n <= 0) return;  // the child ended by itself: the caller's checks say why
    reports_.append(buffer, static_cast<size_t>(n));
  }
}

bool ReportingChild::kill_and_collect() {
  if (!started()) return false;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  // pid_ is cleared so the destructor does not kill or wait again.
  pid_ = -1;
  char buffer[4096];
  for (ssize_t n; (n = ::read(read_fd_, buffer, sizeof buffer)) > 0;) reports_.append(buffer, static_cast<size_t>(n));
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

}  // namespace velq::test
