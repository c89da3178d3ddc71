/*
 * Covers spawn_process with its argv, environment, working folder and redirections, and the ways
 * to wait: wait_for_exit, try_wait, wait_for_exit_within and stop_child. It also covers
 * terminate_children over tracked children by name, capture_output, lower_own_priority and lookup
 * of running programs. An exit code is the program's own code, or 128 plus the signal number when
 * a signal ended it, and -1 for a pid that is not our child. The /proc stat helpers check that
 * grandchildren in a child's group have ended too.
 */
#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/environment.h"
#include "platform/fd_io.h"
#include "platform/output_capture.h"
#include "platform/process_lookup.h"
#include "platform/process_priority.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace {

using namespace velq::platform;
using velq::test::read_file;
using velq::test::TempDir;

// Reads until read_fd returns 0 or an error, so it only returns once every writer has closed its
// end.
std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  for (long n; (n = read_fd(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  return out;
}

TEST(SpawnProcess, PipesEnvironmentAndWorkingDirectory) {
  TempDir dir;
  SpawnOptions o;
  // The shell echoes one stdin line, the variable and its working folder joined by '|', and writes
  // "err" to stderr, which goes to a file.
  o.argv = {"/bin/sh", "-c", "read line; echo \"$line|$VELQ_CHILD_VAR|$(pwd)\"; echo err >&2"};
  o.environment = environment_with({{"VELQ_CHILD_VAR", "set for the child"}});
  o.working_directory = dir.str();
  o.stdin_to = Redirect::pipe();
  o.stdout_to = Redirect::pipe();
  o.stderr_to = Redirect::file((dir / "err.txt").string());
  auto r = spawn_process(o);
  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_TRUE(write_all_fd(r.child.stdin_pipe.get(), "from parent\n", 12));
  // Closing stdin after the line lets the child see end of input.
  r.child.stdin_pipe.reset();
  EXPECT_EQ(read_all(r.child.stdout_pipe.get()),
            "from parent|set for the child|" + std::filesystem::canonical(dir.path()).string() + "\n");
  EXPECT_EQ(wait_for_exit(r.child.pid), 0);
  EXPECT_EQ(read_file(dir / "err.txt"), "err\n");
  // environment_with builds the child's environment, and the test process's own stays without the
  // variable.
  EXPECT_EQ(env_value("VELQ_CHILD_VAR"), std::nullopt);  // ours is unchanged
}

TEST(SpawnProcess, MissingProgramIsAnError) {
  SpawnOptions o;
  o.argv = {"/nonexistent/program"};
  // Both a missing absolute path and a name not found on the search path give ENOENT, and an empty
  // argv gives EINVAL.
  EXPECT_EQ(spawn_process(o).error, ENOENT);
  o.argv = {"no-such-program-in-path-velq"};
  EXPECT_EQ(spawn_process(o).error, ENOENT);
  o.argv = {};
  EXPECT_EQ(spawn_process(o).error, EINVAL);
}

TEST(SpawnProcess, ExitCodesAndSignals) {
  struct Case {
    const char* script;
    int code;
  } cases[] = {{"exit 0", 0}, {"exit 42", 42}, {"kill -TERM $$", 128 + SIGTERM}, {"kill -KILL $$", 128 + SIGKILL}};
  for (const auto& c : cases) {
    SpawnOptions o;
    o.argv = {"/bin/sh", "-c", c.script};
    auto r = spawn_process(o);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(wait_for_exit(r.child.pid), c.code) << c.script;
  }
  EXPECT_EQ(wait_for_exit(1), -1);  // not our child
}

TEST(SpawnProcess, SigpipeIsAtItsDefaultInTheChild) {
  // We ignore SIGPIPE, as the service does; a child that inherited that
  // would see "Broken pipe" errors instead of ending quietly.
  struct sigaction old {};
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &old);
  TempDir dir;
  SpawnOptions o;
  // yes keeps writing until head exits; with SIGPIPE at its default, yes dies silently and nothing
  // reaches stderr.
  o.argv = {"/bin/sh", "-c", "yes | head -c 1 >/dev/null"};
  o.stderr_to = Redirect::file((dir / "err.txt").string());
  auto r = spawn_process(o);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(wait_for_exit(r.child.pid), 0);
  EXPECT_EQ(read_file(dir / "err.txt"), "");
  ::sigaction(SIGPIPE, &old, nullptr);
}

TEST(SpawnProcess, TryWaitAndBoundedWait) {
  SpawnOptions o;
  o.argv = {"/bin/cat"};
  o.stdin_to = Redirect::pipe();
  auto r = spawn_process(o);
  ASSERT_TRUE(r.ok());
  // cat blocks on its open stdin, so neither the try nor the 20 ms wait sees an exit.
  EXPECT_EQ(try_wait(r.child.pid), std::nullopt);
  EXPECT_EQ(wait_for_exit_within(r.child.pid, std::chrono::milliseconds(20)), std::nullopt);
  r.child.stdin_pipe.reset();  // end of input: the child ends
  EXPECT_EQ(wait_for_exit_within(r.child.pid, std::chrono::seconds(10)), 0);
}

// Returns the state letter two characters after the last ')', since a name may contain ')'; for
// example "42 (sh) S ..." gives 'S'. It returns 0 when the stat file is gone or too short.
char process_state(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return 0;  // gone
  auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ? 0 : line[close + 2];
}

// A process counts as ended when it is gone, a zombie ('Z') or dead ('X').
bool ended(int pid) {
  char s = process_state(pid);
  return s == 0 || s == 'Z' || s == 'X';
}

// A shell script leading its own tracked group; returns the child and the
// first thing the script printed (once it is ready).
std::pair<SpawnedChild, std::string> start_group_leader(const std::string& script) {
  SpawnOptions o;
  o.argv = {"/bin/sh", "-c", script};
  o.stdout_to = Redirect::pipe();
  o.own_process_group = true;
  auto r = spawn_process(o);
  EXPECT_TRUE(r.ok());
  char buf[64] = {};
  // Blocks until the script's first output, so the script is set up before the test signals it;
  // reading at most 63 bytes into a zeroed buffer keeps it NUL-terminated.
  EXPECT_GT(read_fd(r.child.stdout_pipe.get(), buf, sizeof buf - 1), 0);
  return {std::move(r.child), buf};
}

TEST(TerminateChildren, EndsTheWholeGroupOfTrackedChildrenByName) {
  // A shell that started a grandchild; both must go.
  auto [child, printed] = start_group_leader("sleep 30 & echo $!; wait");
  // The script printed $!, the pid of its background sleep.
  int grandchild = std::atoi(printed.c_str());
  ASSERT_GT(grandchild, 0);

  EXPECT_EQ(terminate_children("no-such-name", std::chrono::milliseconds(10)), 0);
  // The name matches case-insensitively, and one tracked child is ended, taking its group's sleep
  // with it.
  EXPECT_EQ(terminate_children("SH", std::chrono::seconds(5)), 1);
  EXPECT_EQ(wait_for_exit(child.pid), 128 + SIGTERM);
  EXPECT_TRUE(velq::test::wait_until([&] { return ended(grandchild); }));
  // Reaped children are no longer tracked.
  EXPECT_EQ(terminate_children("sh", std::chrono::milliseconds(10)), 0);
}

TEST(TerminateChildren, KillsWhatIgnoresTheRequestAfterTheGrace) {
  auto [child, printed] = start_group_leader("trap '' TERM; echo ready; while :; do sleep 1; done");
  ASSERT_EQ(printed, "ready\n");  // the trap is set
  auto start = std::chrono::steady_clock::now();
  // The ignored SIGTERM holds the call for the whole 200 ms grace before SIGKILL.
  EXPECT_EQ(terminate_children("sh", std::chrono::milliseconds(200)), 1);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  EXPECT_EQ(wait_for_exit(child.pid), 128 + SIGKILL);
}

TEST(StopChild, EndsTheChildAndWhatItsGroupStarted) {
  auto [child, printed] = start_group_leader("sleep 30 & echo $!; wait");
  int grandchild = std::atoi(printed.c_str());
  ASSERT_GT(grandchild, 0);
  // stop_child reaps the group leader and returns its code, 143, while the grandchild in its group
  // ends as well.
  EXPECT_EQ(stop_child(child.pid, std::chrono::seconds(5)), 128 + SIGTERM);
  EXPECT_TRUE(velq::test::wait_until([&] { return ended(grandchild); }));
  EXPECT_EQ(stop_child(child.pid, std::chrono::seconds(5)), -1) << "reaped: no longer ours to signal";
  // Reaped by stop_child, so no longer tracked for terminate_children.
  EXPECT_EQ(terminate_children("sh", std::chrono::milliseconds(10)), 0);
}

TEST(StopChild, KillsAChildThatIgnoresTheRequestAfterTheGrace) {
  // Not a group leader: only the child itself is signalled.
  SpawnOptions o;
  o.argv = {"/bin/sh", "-c", "trap '' TERM; echo ready; while :; do sleep 1; done"};
  o.stdout_to = Redirect::pipe();
  auto r = spawn_process(o);
  ASSERT_TRUE(r.ok());
  char buf[16] = {};
  ASSERT_GT(read_fd(r.child.stdout_pipe.get(), buf, sizeof buf - 1), 0);
  auto start = std::chrono::steady_clock::now();
  // The shell ignores TERM, so stop_child waits the 200 ms grace, sends SIGKILL and returns 137.
  EXPECT_EQ(stop_child(r.child.pid, std::chrono::milliseconds(200)), 128 + SIGKILL);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
}

TEST(StopChild, ChildThatAlreadyEndedKeepsItsExitCode) {
  SpawnOptions o;
  o.argv = {"/bin/sh", "-c", "exit 3"};
  auto r = spawn_process(o);
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(velq::test::wait_until([&] { return has_exited(r.child.pid).value_or(false); }));
  // An already exited but unreaped child is reaped and keeps its own code 3, without any signal.
  EXPECT_EQ(stop_child(r.child.pid, std::chrono::seconds(5)), 3);
  EXPECT_EQ(stop_child(1, std::chrono::milliseconds(10)), -1) << "never a process that is not our child";
}

TEST(CaptureOutput, KeepsTheHeadReadsToTheEndAndWaits) {
  SpawnOptions o;
  o.argv = {"/bin/sh", "-c", "head -c 3000000 /dev/zero; exit 5"};
  // Only 10 bytes are kept, but all 3,000,000 are read to the end and counted before the exit code
  // 5 is collected.
  auto out = capture_output(o, 10);
  ASSERT_TRUE(out.started());
  EXPECT_EQ(out.head, std::string(10, '\0'));
  EXPECT_EQ(out.total_bytes, 3000000u);
  EXPECT_EQ(out.exit_code, 5);
  o.argv = {"/nonexistent"};
  EXPECT_FALSE(capture_output(o, 10).started());
}

TEST(CaptureOutput, StopsReadingShortlyAfterTheProgramEnds) {
  // The background loop keeps writing into the pipe long after the program
  // itself has ended; the capture ends with the drain, not with the loop.
  // "first" is written before the loop starts, so it always leads.
  TempDir dir;
  std::string pid_file = (dir / "loop.pid").string();
  SpawnOptions o;
  o.argv = {"/bin/sh", "-c",
            "echo first; (while :; do echo tick; sleep 0.01; done) & echo $! > '" + pid_file + "'; exit 2"};
  CaptureLimits limits;
  limits.timeout = std::chrono::seconds(60);
  // The loop keeps the pipe open, so the capture must end on the 50 ms drain after the shell
  // exits, well before the 60 s timeout.
  limits.drain = std::chrono::milliseconds(50);
  // A head of 6 bytes holds exactly "first\n", whatever ticks follow it.
  auto out = capture_output(o, 6, limits);
  int loop = 0;
  ASSERT_TRUE(velq::test::wait_until([&] { return bool(std::ifstream(pid_file) >> loop); }));
  ::kill(loop, SIGKILL);
  EXPECT_EQ(out.head, "first\n");
  EXPECT_EQ(out.exit_code, 2);
  EXPECT_FALSE(out.timed_out);
}

TEST(CaptureOutput, StopsAProgramThatOutlivesTheTimeout) {
  SpawnOptions o;
  o.argv = {"/bin/sh", "-c", "trap '' TERM; echo started; while :; do sleep 1; done"};
  CaptureLimits limits;
  // 200 ms timeout, then SIGTERM, which is ignored, then SIGKILL after a 100 ms grace.
  limits.timeout = std::chrono::milliseconds(200);
  limits.grace = std::chrono::milliseconds(100);
  auto out = capture_output(o, 100, limits);
  EXPECT_TRUE(out.timed_out);
  EXPECT_EQ(out.head, "started\n");
  EXPECT_EQ(out.exit_code, 128 + SIGKILL);
}

TEST(ProcessPriority, LowersButNeverRaises) {
  // In a forked child: a lowered priority cannot be raised again by a
  // normal user, and the test process must keep its own.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The test may itself run below normal priority (nice 0 to 12 here).
    int base = ::getpriority(PRIO_PROCESS, 0);
    // From a base above 12, base + 7 would pass nice 19, so the child skips the test.
    if (base > 12) ::_exit(0);
    int code = 0;
    // +5 must lower, +3 afterwards must leave the value at +5, and +7 must lower further; each
    // failure sets its own bit in the exit code.
    if (!lower_own_priority(base + 5) || ::getpriority(PRIO_PROCESS, 0) != base + 5) code |= 1;
    if (!lower_own_priority(base + 3) || ::getpriority(PRIO_PROCESS, 0) != base + 5) code |= 2;
    if (!lower_own_priority(base + 7) || ::getpriority(PRIO_PROCESS, 0) != base + 7) code |= 4;
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "bits: 1 not lowered, 2 raised again, 4 not lowered further";
}

TEST(ProcessLookup, FindsRunningProgramsByExecutableName) {
  SpawnOptions o;
  o.argv = {"/bin/sleep", "30"};
  auto r = spawn_process(o);
  ASSERT_TRUE(r.ok());
  // Matching goes by executable name, ignoring case and only on the whole name, so "slee" fails.
  EXPECT_TRUE(is_process_running("sleep"));
  EXPECT_TRUE(is_process_running("SLEEP"));
  EXPECT_FALSE(is_process_running("slee"));
  ::kill(r.child.pid, SIGKILL);
  wait_for_exit(r.child.pid);

  auto self = current_executable_path();
  ASSERT_TRUE(self);
  // The reported path must be the same file as /proc/self/exe.
  EXPECT_TRUE(std::filesystem::equivalent(*self, "/proc/self/exe"));
  EXPECT_TRUE(names_equal_ignoring_case("Velquarin-Local-LLM", "velquarin-local-llm"));
  // A name that is only a prefix of the other is not equal.
  EXPECT_FALSE(names_equal_ignoring_case("a", "ab"));
}

}  // namespace
