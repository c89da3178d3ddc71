#include "ingest/pdf_worker.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "ingest/pdf_library.h"
#include "ingest/pdf_parse.h"
#include "ingest/pdf_worker_protocol.h"

// The worker's few system calls (pipe reads and writes, its own priority)
// stay in this file.
namespace {

bool read_exact(int fd, void* buf, size_t n) {
  auto* p = static_cast<char*>(buf);
  while (n > 0) {
    ssize_t got = ::read(fd, p, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

// A failed write (the parent closed its end) is not an error of the worker:
// its input ends next, and the loop ends with it.
void write_all(int fd, const std::string& bytes) {
  const char* p = bytes.data();
  size_t n = bytes.size();
  while (n > 0) {
    ssize_t put = ::write(fd, p, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    p += put;
    n -= static_cast<size_t>(put);
  }
}

void lower_priority() {
  errno = 0;
  int current = ::getpriority(PRIO_PROCESS, 0);
  if (errno != 0 || current >= velq::kWorkerNiceValue) return;
  ::setpriority(PRIO_PROCESS, 0, velq::kWorkerNiceValue);
}

}  // namespace

namespace velq {

bool worker_lowers_priority(const char* index_nice) {
  if (!index_nice) return true;
  char* end = nullptr;
  errno = 0;
  long long value = std::strtoll(index_nice, &end, 10);
  if (end == index_nice || errno == ERANGE || value > INT_MAX || value < INT_MIN) return true;
  return value >= 1;
}

}  // namespace velq

int pdf_worker_main_loop(int reply_fd, bool lower_priority_first) {
  ensurePdfiumInitialized();
  if (lower_priority_first) lower_priority();

  const velq::pdf_wire::ReadExact read_stdin = [](void* buf, size_t n) { return read_exact(STDIN_FILENO, buf, n); };
  std::string path;
  while (velq::pdf_wire::read_request(read_stdin, path) == velq::pdf_wire::RequestRead::kPath) {
    std::vector<velq::PdfPage> pages;
    std::string title;
    int result = parse_pdf_pages_only(path, pages, title);
    write_all(reply_fd, velq::pdf_wire::encode_reply(result, title, pages));
  }
  return 0;
}
