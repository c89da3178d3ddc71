#include "support/fifo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <stdexcept>
#include <thread>

#include "support/wait.h"

namespace velq::test {

void make_fifo(const std::filesystem::path& path) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed: " + path.string());
}

bool returns_without_a_writer(const std::filesystem::path& fifo, const std::function<void()>& call,
                              std::chrono::milliseconds timeout) {
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  std::thread runner([&] {
    call();
    done.set_value();
  });
  bool in_time = finished.wait_for(timeout) == std::future_status::ready;
  if (!in_time) {
    // A reader blocked in open counts as a reader, so a non-blocking writer
    // open succeeds and wakes it; the reader then sees end of input. The
    // writer is opened until the call is let go.
    wait_until([&] {
      int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
      return finished.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
    }, std::chrono::seconds(30));
  }
  runner.join();
  return in_time;
}

}  // namespace velq::test
