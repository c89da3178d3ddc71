#include "ingest/pdf_worker.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ingest/attachment_text.h"
#include "ingest/pdf_library.h"
#include "ingest/pdf_parse.h"
#include "ingest/pdf_worker_protocol.h"
#include "platform/fd_io.h"
#include "platform/parent_death.h"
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

std::optional<int> worker_parent_pid(const char* value) {
  if (!value || *value == '\0') return std::nullopt;
  int pid = 0;
  const char* end = value + std::strlen(value);
  auto [ptr, ec] = std::from_chars(value, end, pid);
  if (ec != std::errc() || ptr != end || pid <= 0) return std::nullopt;
  return pid;
}

}  // namespace velq

namespace {

// The first page with text of an item's PDF, for its abstract: bounded like a
// parse, and answered in the reply format with no title and at most one page.
std::string first_page_reply(const std::string& path, std::chrono::seconds request_limit) {
  velq::platform::arm_own_deadline(request_limit);
  std::optional<velq::PdfPage> page = velq::attachment_first_page(path);
  velq::platform::arm_own_deadline(std::chrono::seconds(0));
  std::vector<velq::PdfPage> pages;
  // The page's own number is all the count the parent needs to check it.
  const uint32_t page_count = page ? page->number : 0;
  if (page) pages.push_back(std::move(*page));
  return velq::pdf_wire::encode_reply(page ? 0 : -1, "", page_count, pages);
}

}  // namespace

int pdf_worker_main_loop(int reply_fd, bool lower_priority_first, std::chrono::seconds request_limit) {
  ensurePdfiumInitialized();
  if (lower_priority_first) velq::platform::lower_own_priority(velq::kWorkerNiceValue);

  const velq::pdf_wire::ReadExact read_stdin = [](void* buf, size_t n) {
    return velq::platform::read_exact_fd(velq::platform::kStandardInput, buf, n);
  };
  std::string path;
  velq::pdf_wire::RequestRead request;
  while ((request = velq::pdf_wire::read_request(read_stdin, path)) != velq::pdf_wire::RequestRead::kEnd) {
    if (request == velq::pdf_wire::RequestRead::kFirstPagePath) {
      std::string reply = first_page_reply(path, request_limit);
      velq::platform::write_all_fd(reply_fd, reply.data(), reply.size());
      continue;
    }
    std::vector<velq::PdfPage> pages;
    std::string title;
    uint32_t page_count = 0;
    velq::platform::arm_own_deadline(request_limit);
    int result = parse_pdf_pages_only(path, pages, title, &page_count);
    velq::platform::arm_own_deadline(std::chrono::seconds(0));
    // A failed write (the parent closed its end) is not an error of the
    // worker: its input ends next, and the loop ends with it.
    std::string reply = velq::pdf_wire::encode_reply(result, title, page_count, pages);
    velq::platform::write_all_fd(reply_fd, reply.data(), reply.size());
  }
  return 0;
}
