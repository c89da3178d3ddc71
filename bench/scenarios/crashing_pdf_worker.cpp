// A PDF worker for the scenario benchmark that dies on chosen files and is
// the real worker for every other one: the service sees a worker lost
// exactly as when a hostile PDF crashes the PDF library, without needing
// such a PDF.
//
//   BENCH_REAL_PDF_WORKER=<service binary> crashing_pdf_worker --pdf-worker
//
// It starts "<service binary> --pdf-worker" with its own standard output (so
// replies go straight back to the service) and a pipe as its input, then
// reads each request frame (pdf_worker_protocol.h: u32 little-endian length,
// top bit flags a first-page request, then the path). A path containing
// BENCH_CRASH_MARK (default "crash") ends this process by SIGABRT before the
// request reaches the real worker, which then dies with its parent; any other
// frame is passed on unchanged. End of input is passed on as the real
// worker's end of input.
//
// Built by scripts/bench-scenarios.sh with the system compiler alone: it
// shares no code with the service so that it works the same beside any build.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

bool read_exact(int fd, void* buf, size_t n) {
  auto* p = static_cast<char*>(buf);
  while (n > 0) {
    ssize_t got = ::read(fd, p, n);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

bool write_all(int fd, const void* buf, size_t n) {
  const auto* p = static_cast<const char*>(buf);
  while (n > 0) {
    ssize_t put = ::write(fd, p, n);
    if (put <= 0) return false;
    p += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

// The real worker checks that its parent is the one named here; that parent
// is now this process.
std::vector<std::string> child_environment() {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e)
    if (std::string(*e).rfind("VELQUARIN_PDF_WORKER_PARENT=", 0) != 0) out.emplace_back(*e);
  out.push_back("VELQUARIN_PDF_WORKER_PARENT=" + std::to_string(::getpid()));
  return out;
}

}  // namespace

int main() {
  ::signal(SIGPIPE, SIG_IGN);
  const char* real = std::getenv("BENCH_REAL_PDF_WORKER");
  if (!real || !*real) {
    std::fprintf(stderr, "crashing_pdf_worker: BENCH_REAL_PDF_WORKER is not set\n");
    return 2;
  }
  const char* mark_env = std::getenv("BENCH_CRASH_MARK");
  const std::string mark = mark_env && *mark_env ? mark_env : "crash";

  int to_child[2];
  if (::pipe2(to_child, O_CLOEXEC) != 0) return 2;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  std::vector<std::string> env = child_environment();
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = real;
  std::string flag = "--pdf-worker";
  char* argv[] = {program.data(), flag.data(), nullptr};
  pid_t child = -1;
  if (posix_spawn(&child, real, &actions, nullptr, argv, envp.data()) != 0) return 2;
  posix_spawn_file_actions_destroy(&actions);
  ::close(to_child[0]);

  constexpr uint32_t kFirstPageFlag = uint32_t{1} << 31;
  constexpr uint32_t kMaxPath = 64 * 1024;
  for (;;) {
    unsigned char head[4];
    if (!read_exact(0, head, 4)) break;
    const uint32_t word = head[0] | head[1] << 8 | head[2] << 16 | static_cast<uint32_t>(head[3]) << 24;
    const uint32_t length = word & ~kFirstPageFlag;
    if (length > kMaxPath) break;
    std::string path(length, '\0');
    if (!read_exact(0, path.data(), length)) break;
    if (path.find(mark) != std::string::npos) ::abort();
    if (!write_all(to_child[1], head, 4) || !write_all(to_child[1], path.data(), length)) break;
  }
  ::close(to_child[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
