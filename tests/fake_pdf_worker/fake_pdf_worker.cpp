// A stand-in PDF worker for the parent side's tests, which answers wrongly on
// purpose. What it does with a request depends on the requested file's name:
//   *crash*      dies by SIGABRT before answering
//   *hang*       never answers (sleeps until killed)
//   *swap*       when a file "<its program path>.replacement" exists: moves
//                it over the requested file (a file replaced while it is
//                read), then never answers; otherwise as "anything else"
//   *overcap*    announces a page text one byte over the parent's cap
//   *badnumber*  numbers its pages 2, 1
//   *cut*        sends half a reply, then exits
//   *nopages*    answers that the parse failed, with no page and no title
//   *gate*       answers as for any other name, once a file "<path>.open" exists
//   anything else: a good reply for a PDF of 3 pages, title "title of <name>"
//   and pages 1 and 3 whose texts are "<name> page 1" and "<name> page 3"; to
//   a first-page request, no title and page 1 alone
// For a name that contains "bytes", the file's first line takes the place of
// its name in choosing among the above (so a file keeps its name and changes
// what it does by its bytes alone), and a good reply's page texts end with
// " " and that line, so that a test can tell which bytes were read.
// Started under a name that contains "once", it exits after its first reply.
// Started under a name that contains "flaky", it exits after every second
// reply, once the next request has arrived, without reading it: a worker
// that ends just as its parent sends (which the parent cannot see coming).
// When a file "<its program path>.requests" exists, every requested path is
// appended to it as one line (after "first-page " for a first-page request),
// so that a test can tell what was sent.

#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

bool read_exact(void* buf, size_t n) {
  char* p = static_cast<char*>(buf);
  while (n > 0) {
    ssize_t got = ::read(0, p, n);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

void put_u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
}

void write_all(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t put = ::write(1, bytes.data() + done, bytes.size() - done);
    if (put <= 0) std::_Exit(0);
    done += static_cast<size_t>(put);
  }
}

std::string page(uint32_t number, const std::string& text) {
  std::string out;
  put_u32(out, number);
  put_u32(out, static_cast<uint32_t>(text.size()));
  return out + text;
}

std::string header(uint32_t pages, uint32_t page_count, const std::string& title) {
  std::string out(1, '\0');
  put_u32(out, pages);
  put_u32(out, page_count);
  put_u32(out, static_cast<uint32_t>(title.size()));
  return out + title;
}

}  // namespace

// Appends the line to the request log, when there is one.
void log_request(const std::string& log, const std::string& path) {
  int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return;
  const std::string line = path + "\n";
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

// The first line of the file at path; "" when it cannot be read.
std::string first_line(const std::string& path) {
  char buf[256];
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  const ssize_t got = ::read(fd, buf, sizeof buf);
  ::close(fd);
  const std::string head(buf, got > 0 ? static_cast<size_t>(got) : 0);
  return head.substr(0, head.find('\n'));
}

// Waits until input (a request, or its end) is there to read.
void wait_for_input() {
  pollfd p{0, POLLIN, 0};
  while (::poll(&p, 1, -1) < 0) {
  }
}

int main(int argc, char** argv) {
  const bool once = std::string(argv[0]).find("once") != std::string::npos;
  const bool flaky = std::string(argv[0]).find("flaky") != std::string::npos;
  const std::string requestLog = std::string(argv[0]) + ".requests";
  for (uint64_t replies = 0;; ++replies) {
    if (flaky && replies > 0 && replies % 2 == 0) {
      wait_for_input();
      return 0;
    }
    unsigned char length[4];
    if (!read_exact(length, 4)) return 0;
    uint32_t n = length[0] | length[1] << 8 | length[2] << 16 | uint32_t{length[3]} << 24;
    const bool firstPage = (n & 0x80000000u) != 0;
    n &= 0x7FFFFFFFu;
    std::string path(n, '\0');
    if (n > 0 && !read_exact(path.data(), n)) return 0;
    const std::string name = path.substr(path.find_last_of('/') + 1);
    log_request(requestLog, firstPage ? "first-page " + path : path);
    const bool byBytes = name.find("bytes") != std::string::npos;
    const std::string line = byBytes ? first_line(path) : "";
    const std::string& mode = byBytes ? line : name;
    const std::string tail = byBytes ? " " + line : "";

    if (mode.find("crash") != std::string::npos) std::abort();
    if (mode.find("gate") != std::string::npos) {
      const std::string open = path + ".open";
      while (::access(open.c_str(), F_OK) != 0) ::usleep(10000);
    }
    if (mode.find("swap") != std::string::npos &&
        ::rename((std::string(argv[0]) + ".replacement").c_str(), path.c_str()) == 0) {
      for (;;) ::pause();
    }
    if (mode.find("hang") != std::string::npos) {
      for (;;) ::pause();
    }
    if (mode.find("overcap") != std::string::npos) {
      std::string reply = header(1, 1, "t");
      put_u32(reply, 1);
      put_u32(reply, (uint32_t{256} << 20) + 1);
      write_all(reply + "some text that never ends");
      continue;
    }
    if (mode.find("nopages") != std::string::npos) {
      std::string reply = header(0, 0, "");
      reply[0] = 1;
      write_all(reply);
      continue;
    }
    if (mode.find("badnumber") != std::string::npos) {
      write_all(header(2, 2, "t") + page(2, "b") + page(1, "a"));
      continue;
    }
    const std::string reply = firstPage ? header(1, 3, "") + page(1, name + " page 1" + tail)
                                        : header(2, 3, "title of " + name) + page(1, name + " page 1" + tail) +
                                              page(3, name + " page 3" + tail);
    if (mode.find("cut") != std::string::npos) {
      write_all(reply.substr(0, reply.size() / 2));
      return 0;
    }
    write_all(reply);
    if (once) return 0;
  }
}
