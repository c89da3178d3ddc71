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
// Misbehaviour chosen by the requested file's bytes (so that a file replaced
// by other bytes under the same path is treated by what it now holds):
//   BENCH_HANG_CONTENT  a file holding this text is never answered (this
//                       process waits until it is killed)
//   BENCH_SLOW_CONTENT  a file holding this text is passed on only after
//                       BENCH_SLOW_SECONDS (default 10)
// And by count: BENCH_EXIT_EVERY=N ends this process right after every Nth
// reply has been passed back (replies then go through this process), as a
// worker does that ends between PDFs.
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
#include <cstring>
#include <fstream>
#include <iterator>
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

bool file_holds(const std::string& path, const std::string& text) {
  if (text.empty()) return false;
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return bytes.find(text) != std::string::npos;
}

std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

uint32_t u32_at(const unsigned char* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Passes n bytes from one descriptor to another.
bool pass(int from, int to, size_t n) {
  char buf[65536];
  while (n > 0) {
    const size_t step = n < sizeof buf ? n : sizeof buf;
    if (!read_exact(from, buf, step) || !write_all(to, buf, step)) return false;
    n -= step;
  }
  return true;
}

// Passes one reply (pdf_worker_protocol.h) from the real worker back.
bool pass_reply(int from, int to) {
  unsigned char head[13];
  if (!read_exact(from, head, sizeof head) || !write_all(to, head, sizeof head)) return false;
  const uint32_t pages = u32_at(head + 1);
  if (!pass(from, to, u32_at(head + 9))) return false;
  for (uint32_t i = 0; i < pages; ++i) {
    unsigned char page[8];
    if (!read_exact(from, page, sizeof page) || !write_all(to, page, sizeof page)) return false;
    if (!pass(from, to, u32_at(page + 4))) return false;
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

  const std::string hang = env_or("BENCH_HANG_CONTENT", "");
  const std::string slow = env_or("BENCH_SLOW_CONTENT", "");
  const unsigned slow_seconds = static_cast<unsigned>(std::atoi(env_or("BENCH_SLOW_SECONDS", "10").c_str()));
  const long exit_every = std::atol(env_or("BENCH_EXIT_EVERY", "0").c_str());

  int to_child[2];
  int from_child[2] = {-1, -1};
  if (::pipe2(to_child, O_CLOEXEC) != 0) return 2;
  if (exit_every > 0 && ::pipe2(from_child, O_CLOEXEC) != 0) return 2;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  if (exit_every > 0) posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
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
  if (exit_every > 0) ::close(from_child[1]);

  long replies = 0;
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
    if (file_holds(path, hang))
      for (;;) ::pause();
    if (file_holds(path, slow)) ::sleep(slow_seconds);
    if (!write_all(to_child[1], head, 4) || !write_all(to_child[1], path.data(), length)) break;
    if (exit_every > 0) {
      if (!pass_reply(from_child[0], 1)) break;
      if (++replies % exit_every == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        return 0;
      }
    }
  }
  ::close(to_child[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
