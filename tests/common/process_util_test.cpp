/*
 * Tests ExecuteCMD_C, which runs a program from an argument vector without a shell and reports its
 * exit status. It copies the program's standard output, in whole pieces only, into a caller buffer
 * of kExecuteOutputBufferSize bytes. Output that would not fit is cut at a piece boundary and a
 * notice is printed to this process's stdout. A timeout stops the child with status 128 plus the
 * signal, and a program that cannot start gives -1 with the buffer untouched. Further checks cover
 * returning while a background process still holds the pipe, inheriting no descriptors, the piece
 * rule on its own, and IsProcessRunning.
 */
#include "common/process_util.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>

#include "platform/process_lookup.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace {

// The buffer starts filled with '#', so the returned text matches only if ExecuteCMD_C ended it
// with a NUL. printed receives what ExecuteCMD_C itself wrote to stdout, not the child's output.
std::string run(const std::vector<std::string>& argv, int* status = nullptr, std::string* printed = nullptr) {
  std::vector<char> out(kExecuteOutputBufferSize, '#');
  testing::internal::CaptureStdout();
  int rc = ExecuteCMD_C(argv, out.data(), status);
  std::string stdout_text = testing::internal::GetCapturedStdout();
  if (printed) *printed = stdout_text;
  EXPECT_EQ(rc, 0);
  return out.data();
}

TEST(ExecuteCMD_C, CapturesOutputAndExitStatus) {
  int status = -99;
  std::string printed;
  EXPECT_EQ(run({"/bin/sh", "-c", "echo hello; echo world; exit 3"}, &status, &printed), "hello\nworld\n");
  EXPECT_EQ(status, 3);
  // The child's output goes into the buffer, so nothing reaches this process's stdout.
  EXPECT_EQ(printed, "");
  EXPECT_EQ(run({"true"}, &status), "");  // bare names are looked up in PATH
  EXPECT_EQ(status, 0);
}

TEST(ExecuteCMD_C, ArgumentsAreNeverInterpretedByAShell) {
  EXPECT_EQ(run({"/bin/echo", "$HOME; rm -rf x", "`id`"}), "$HOME; rm -rf x `id`\n");
}

TEST(ExecuteCMD_C, KeepsWholePiecesWithin4096Bytes) {
  std::string printed;
  // 50 lines of 100 bytes: 40 lines fit (4000 bytes), the 41st would not.
  std::string out = run({"/bin/sh", "-c", "i=0; while [ $i -lt 50 ]; do printf '%099d\\n' $i; i=$((i+1)); done"},
                        nullptr, &printed);
  EXPECT_EQ(out.size(), 4000u);
  // The last kept line is number 39: %099d pads it to 97 zeros followed by "39".
  EXPECT_EQ(out.substr(3900), std::string(97, '0') + "39\n");
  EXPECT_EQ(printed, "exceed the max buffer size\n");

  // Exactly 4096 bytes fit without the message.
  out = run({"/bin/sh", "-c", "head -c 4096 /dev/zero | tr '\\0' a"}, nullptr, &printed);
  // Output of exactly 4096 bytes is kept whole, so the limit is inclusive.
  EXPECT_EQ(out.size(), 4096u);
  EXPECT_EQ(printed, "");
}

TEST(ExecuteCMD_C, ChattyChildNeverBlocksAndLongLinesComeInPieces) {
  int status = -1;
  std::string printed;
  // 2 MB without a line break: pieces of 4095 bytes, one fits.
  std::string out = run({"/bin/sh", "-c", "head -c 2000000 /dev/zero | tr '\\0' b; exit 7"}, &status, &printed);
  // Only one 4095-byte piece fits, yet the exit status 7 shows that the rest of the 2 MB was
  // drained rather than leaving the child blocked on a full pipe.
  EXPECT_EQ(out, std::string(4095, 'b'));
  EXPECT_EQ(status, 7);  // read to the end, then waited for
  EXPECT_EQ(printed, "exceed the max buffer size\n");
}

TEST(ExecuteCMD_C, ReturnsAtTheProgramsEndWhileABackgroundProcessHoldsThePipe) {
  // The program starts a long-lived process that keeps the output pipe open
  // (as a program starting a server does) and ends at once.
  velq::test::TempDir dir;
  std::string pid_file = (dir / "background.pid").string();
  std::string script = "sleep 120 & echo $! > '" + pid_file + "'; echo done; exit 4";
  // Running on another thread lets a hang show up as a 20-second timeout instead of stalling the
  // test run.
  auto result = std::async(std::launch::async, [&] {
    int status = -1;
    std::string out = run({"/bin/sh", "-c", script}, &status);
    return std::make_pair(out, status);
  });
  bool returned = result.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  // Ours to end, whatever happened: once it is gone the pipe closes.
  int background = 0;
  // The shell writes the pid file, and wait_until retries until a number can be read from it.
  ASSERT_TRUE(velq::test::wait_until([&] { return bool(std::ifstream(pid_file) >> background); }));
  ::kill(background, SIGKILL);
  EXPECT_TRUE(returned) << "ExecuteCMD_C waited for the background process";
  auto [out, status] = result.get();
  EXPECT_EQ(out, "done\n");
  EXPECT_EQ(status, 4);
}

TEST(ExecuteCMD_C, ProgramOutlivingItsTimeoutIsStopped) {
  std::vector<char> out(kExecuteOutputBufferSize, '#');
  int status = -1;
  testing::internal::CaptureStderr();
  // exec makes sleep the child process itself, so the signal after 300 ms reaches the process that
  // holds the pipe.
  EXPECT_EQ(ExecuteCMD_C({"/bin/sh", "-c", "echo partial; exec sleep 120"}, out.data(), &status,
                         std::chrono::milliseconds(300)),
            0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "/bin/sh -c echo partial; exec sleep 120: timed out\n");
  EXPECT_STREQ(out.data(), "partial\n");
  // Output written before the timeout is kept, and the status is 128 + SIGTERM, that is 143 on
  // Linux.
  EXPECT_EQ(status, 128 + SIGTERM);
}

TEST(ExecuteCMD_C, ProgramThatCannotStart) {
  char out[kExecuteOutputBufferSize] = "untouched";
  testing::internal::CaptureStdout();
  EXPECT_EQ(ExecuteCMD_C({"/nonexistent/tool", "-x"}, out), -1);
  // The failure notice goes to stdout and names the whole command line.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "popen /nonexistent/tool -x error\n");
  EXPECT_STREQ(out, "untouched");
  testing::internal::CaptureStdout();
  // An empty argument vector also gives -1; its stdout notice is captured only to keep it out of
  // the test output.
  EXPECT_EQ(ExecuteCMD_C({}, out), -1);
  testing::internal::GetCapturedStdout();
}

TEST(CollectOutputPieces, PieceRule) {
  // The six bytes fit exactly; with a limit of 5 only the first line (3 bytes) fits, because the
  // second would cross the limit.
  EXPECT_EQ(velq::collect_output_pieces("ab\ncd\n", 6), "ab\ncd\n");
  EXPECT_EQ(velq::collect_output_pieces("ab\ncd\n", 5), "ab\n");
  // An unterminated last piece counts as a piece and is kept when it fits.
  EXPECT_EQ(velq::collect_output_pieces("ab\ncd", 5), "ab\ncd");
  EXPECT_EQ(velq::collect_output_pieces("", 10), "");
}

std::set<int> open_fds_of_child() {
  // ls opens the folder it lists as its lowest free descriptor: 3 when
  // nothing above standard error was inherited.
  char out[kExecuteOutputBufferSize];
  EXPECT_EQ(ExecuteCMD_C({"/bin/ls", "/proc/self/fd"}, out), 0);
  std::set<int> fds;
  std::istringstream in(out);
  // Each name in /proc/self/fd is a descriptor number, read in turn until the input ends.
  for (int fd; in >> fd;) fds.insert(fd);
  return fds;
}

TEST(ExecuteCMD_C, ChildInheritsNoDescriptorOfTheService) {
  // What a running service holds: a listening socket and an accepted
  // connection, plus a pipe and a file, none of them close-on-exec.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Binding to port 0 lets the kernel pick a free port, which getsockname then reads back for
  // connect.
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  int client = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  int accepted = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  int file_fd = ::open("/proc/self/status", O_RDONLY);
  ASSERT_GE(file_fd, 0);

  // Exactly standard input, output and error plus ls's own directory descriptor; any of the four
  // opened here would add numbers.
  EXPECT_EQ(open_fds_of_child(), (std::set<int>{0, 1, 2, 3}));

  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  ::close(file_fd);
  ::close(accepted);
  ::close(client);
  ::close(listener);
}

TEST(IsProcessRunning, FindsOurOwnProgramIgnoringCase) {
  auto exe = velq::platform::current_executable_path();
  ASSERT_TRUE(exe);
  std::string name = std::filesystem::path(*exe).filename().string();
  std::wstring upper;
  // Builds an uppercase wide copy of the name byte by byte, so a match requires case to be
  // ignored.
  for (char c : name) upper.push_back(static_cast<wchar_t>(std::toupper(static_cast<unsigned char>(c))));
  EXPECT_TRUE(IsProcessRunning(std::wstring(name.begin(), name.end())));
  EXPECT_TRUE(IsProcessRunning(upper));
  EXPECT_FALSE(IsProcessRunning(L"no-such-program-velq.exe"));
  // Unknown and empty names are not reported as running.
  EXPECT_FALSE(IsProcessRunning(L""));
}

}  // namespace
