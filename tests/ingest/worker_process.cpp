/*
 * Starts the agent in --pdf-worker mode as a child process, with pipes on its standard input,
 * output and error, and owns the three raw descriptors. send writes to the input. pump polls the
 * two output pipes, appends what it reads to out_ and err_, and closes each pipe at its end.
 * wait_for_output and finish both repeat pump until a deadline; finish then reaps the child. The
 * destructor kills and reaps the child if finish did not. run_worker uses all of these, with
 * writing on its own thread so that full pipes cannot deadlock.
 */
#include "worker_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "platform/environment.h"
#include "platform/process.h"

namespace velq::test {

WorkerProcess::WorkerProcess(const std::map<std::string, std::optional<std::string>>& env_changes) {
  // A child that stops reading must not kill the test with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<std::pair<std::string, std::string>> set;
  std::vector<std::string> remove;
  // A value present sets the variable; an empty optional removes it.
  for (const auto& [name, value] : env_changes) {
    if (value) set.emplace_back(name, *value);
    else remove.push_back(name);
  }
  platform::SpawnOptions options;
  options.argv = {VELQ_AGENT_BINARY, "--pdf-worker"};
  options.environment = platform::environment_with(set, remove);
  options.stdin_to = options.stdout_to = options.stderr_to = platform::Redirect::pipe();
  platform::SpawnResult spawned = platform::spawn_process(options);
  if (!spawned.ok()) throw std::runtime_error("cannot start the worker");
  pid_ = spawned.child.pid;
  // The descriptors are taken out of the spawn result, so this object alone closes them, in its
  // destructor or when a stream ends.
  in_ = spawned.child.stdin_pipe.release();
  out_fd_ = spawned.child.stdout_pipe.release();
  err_fd_ = spawned.child.stderr_pipe.release();
}

// pid_ is still positive only if finish did not reap the child. SIGKILL followed by a blocking
// waitpid ends it and leaves no zombie.
WorkerProcess::~WorkerProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  for (int fd : {in_, out_fd_, err_fd_})
    if (fd >= 0) ::close(fd);
}

// Loops because write may accept only part of the bytes; an interrupted write is retried. A return
// of zero or an error (for example a closed pipe, now reported as an error since SIGPIPE is
// ignored) gives false.
bool WorkerProcess::send(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t put = ::write(in_, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(put));
  }
  return true;
}

// Closing the pipe gives the child end of input; -1 keeps a second call and the destructor from
// closing it again.
void WorkerProcess::close_input() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

// Polls only the streams that are still open and reads at most 64 KiB from each ready stream per
// round. A read of zero or an error marks that stream as ended. POLLHUP and POLLERR are included
// so that the end of a stream is noticed.
bool WorkerProcess::pump(int timeout_ms) {
  pollfd fds[2];
  int n = 0;
  if (out_fd_ >= 0) fds[n++] = {out_fd_, POLLIN, 0};
  if (err_fd_ >= 0) fds[n++] = {err_fd_, POLLIN, 0};
  if (n == 0) return false;
  // A timeout or a failed poll reads nothing and reports the streams as still open.
  if (::poll(fds, n, timeout_ms) <= 0) return true;
  for (int i = 0; i < n; ++i) {
    if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char buf[65536];
    ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
    // The interrupted stream is read again in the next round.
    if (got < 0 && errno == EINTR) continue;
    bool is_out = fds[i].fd == out_fd_;
    if (got <= 0) {
      ::close(fds[i].fd);
      (is_out ? out_fd_ : err_fd_) = -1;
    } else {
      (is_out ? out_ : err_).append(buf, static_cast<size_t>(got));
    }
  }
  return out_fd_ >= 0 || err_fd_ >= 0;
}

// Stops when n bytes have arrived, when standard output ends, or at the deadline. Passing SIZE_MAX
// therefore means: until the output ends.
bool WorkerProcess::wait_for_output(size_t n, std::chrono::seconds deadline) {
  auto until = std::chrono::steady_clock::now() + deadline;
  while (out_.size() < n && out_fd_ >= 0 && std::chrono::steady_clock::now() < until) pump(100);
  return out_.size() >= n;
}

// Input is closed first so the worker sees end of input and can exit. The outputs are then
// drained, and the child is polled without blocking every 2 ms. Draining and reaping share one
// deadline; if time runs out, pid_ stays set so the destructor kills the child.
int WorkerProcess::finish(std::chrono::seconds deadline) {
  close_input();
  auto until = std::chrono::steady_clock::now() + deadline;
  while ((out_fd_ >= 0 || err_fd_ >= 0) && std::chrono::steady_clock::now() < until) pump(100);
  int status = 0;
  while (std::chrono::steady_clock::now() < until) {
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return -1;  // the destructor kills it
}

WorkerRun run_worker(std::string_view input, const std::map<std::string, std::optional<std::string>>& env) {
  WorkerProcess worker(env);
  // Written from a second thread so that a large input and a large output
  // cannot block each other.
  std::thread writer([&] {
    worker.send(input);
    worker.close_input();
  });
  // Standard output is read on this thread while the writer fills standard input.
  worker.wait_for_output(SIZE_MAX);  // until the output ends
  writer.join();
  // finish also drains any standard error that is still open before it reaps the child.
  int code = worker.finish();
  return {code, worker.out(), worker.err()};
}

}  // namespace velq::test
