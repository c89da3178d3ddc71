#pragma once
// A test child whose descriptor 3 is a pipe back to the test: it reports
// lines while it works until the test kills it. The crash tests use it.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace velq::test {

class ReportingChild {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts program with args; envp null: our own environment.
  ReportingChild(const std::string& program, const std::vector<std::string>& args, char* const* envp = nullptr);
  ~ReportingChild();
  ReportingChild(const ReportingChild&) = delete;
  ReportingChild& operator=(const ReportingChild&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Appends what the child reports to reports() until deadline, until done()
  // holds (checked after each read), or until the child closes its end.
  void read_until(Clock::time_point deadline, const std::function<bool()>& done = {});
  // SIGKILL, reap; true when the kill ended it (not the child itself). Then
  // reads what it reported before it died.
  bool kill_and_collect();

  const std::string& reports() const { return reports_; }

 private:
  pid_t pid_ = -1;
  int read_fd_ = -1;
  std::string reports_;
};

}  // namespace velq::test
