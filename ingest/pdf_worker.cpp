#include "ingest/pdf_worker.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "ingest/pdf_library.h"
#include "ingest/pdf_parse.h"
#include "ingest/pdf_worker_protocol.h"
#include "platform/fd_io.h"
#include "platform/process_priority.h"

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
  if (lower_priority_first) velq::platform::lower_own_priority(velq::kWorkerNiceValue);

  const velq::pdf_wire::ReadExact read_stdin = [](void* buf, size_t n) {
    return velq::platform::read_exact_fd(velq::platform::kStandardInput, buf, n);
  };
  std::string path;
  while (velq::pdf_wire::read_request(read_stdin, path) == velq::pdf_wire::RequestRead::kPath) {
    std::vector<velq::PdfPage> pages;
    std::string title;
    int result = parse_pdf_pages_only(path, pages, title);
    // A failed write (the parent closed its end) is not an error of the
    // worker: its input ends next, and the loop ends with it.
    std::string reply = velq::pdf_wire::encode_reply(result, title, pages);
    velq::platform::write_all_fd(reply_fd, reply.data(), reply.size());
  }
  return 0;
}
