#pragma once
// Reading and writing one descriptor: loops that retry on EINTR and short
// transfers, and forms bounded by a deadline so that a silent peer (a child
// that never answers, a reader that never drains) cannot hold a thread.

#include <chrono>
#include <cstddef>
#include <optional>

namespace velq::platform {

using Deadline = std::chrono::steady_clock::time_point;

inline constexpr int kStandardInput = 0;

// Reads up to n bytes, retrying on EINTR. Returns the count, 0 at end, -1 on
// error.
long read_fd(int fd, char* buf, unsigned long n);
// Writes all bytes, retrying on EINTR and short writes. False on error.
bool write_all_fd(int fd, const char* data, unsigned long n);
// Reads exactly n bytes; false on end of input or an error before n.
bool read_exact_fd(int fd, void* buf, size_t n);

enum class IoStatus {
  kOk,       // the transfer asked for happened
  kEnd,      // end of input before anything (or everything, for exact reads) arrived
  kTimeout,  // the deadline passed first
  kError,    // the call failed; error holds errno
};

struct IoResult {
  IoStatus status = IoStatus::kOk;
  size_t bytes = 0;  // moved before the result was decided
  int error = 0;
  bool ok() const { return status == IoStatus::kOk; }
};

// Waits (poll) until fd is readable or the deadline passes, then reads up to
// n bytes once. kOk with bytes > 0, or kEnd, kTimeout, kError.
IoResult read_some_by(int fd, void* buf, size_t n, Deadline deadline);
// Reads exactly n bytes before the deadline; bytes tells how far it got.
IoResult read_exact_by(int fd, void* buf, size_t n, Deadline deadline);
// Writes all n bytes before the deadline. On a blocking pipe or socket it
// writes at most PIPE_BUF bytes per readiness, an amount the kernel takes
// without blocking once poll reports room; a non-blocking descriptor may be
// given as well.
IoResult write_all_by(int fd, const void* data, size_t n, Deadline deadline);

// The bytes written into the pipe behind fd that no reader has taken yet.
// Works on either end, and still after every reader has gone (the bytes stay
// until the last descriptor of the pipe is closed): so a writer can tell
// whether a peer that ended ever read what was sent to it. Nothing when fd
// is no pipe (or socket) or the call fails.
std::optional<size_t> unread_bytes(int fd);

}  // namespace velq::platform
