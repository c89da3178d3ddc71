#pragma once
// Runs "velquarin-agent --pdf-worker" as a child with pipes on its standard
// input, output and error, for byte-exact tests of the worker protocol.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velq::test {

class WorkerProcess {
 public:
  // env_changes: a value sets the variable, nothing removes it; the rest of
  // the test's environment is passed on.
  explicit WorkerProcess(const std::map<std::string, std::optional<std::string>>& env_changes = {});
  ~WorkerProcess();
  WorkerProcess(const WorkerProcess&) = delete;
  WorkerProcess& operator=(const WorkerProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Writes to the child's standard input; false once the child closed it.
  bool send(std::string_view bytes);
  void close_input();
  // Collects output until standard output holds at least n bytes; false at
  // end of output or after the deadline.
  bool wait_for_output(size_t n, std::chrono::seconds deadline = std::chrono::seconds(20));
  // Closes the input, collects everything and returns the exit code (-1 when
  // the child had to be killed or died by a signal).
  int finish(std::chrono::seconds deadline = std::chrono::seconds(20));

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  // One round of reading whatever is ready; false once both streams ended.
  bool pump(int timeout_ms);

  pid_t pid_ = -1;
  int in_ = -1, out_fd_ = -1, err_fd_ = -1;
  std::string out_, err_;
};

// Runs a worker over the whole input and returns it finished.
struct WorkerRun {
  int exit_code;
  std::string out;
  std::string err;
};
WorkerRun run_worker(std::string_view input, const std::map<std::string, std::optional<std::string>>& env = {});

}  // namespace velq::test
