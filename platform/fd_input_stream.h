#pragma once
// An open descriptor read as a std::istream through a buffer of its own, so
// that a parser can take in a large file without first holding all of its
// bytes beside what it builds from them.

#include <cstdint>
#include <istream>
#include <streambuf>
#include <vector>

namespace velq::platform {

class FdInputStream : public std::istream {
 public:
  // Reads fd from its current offset; fd must outlive the stream. Past
  // max_bytes the stream ends as if the file did (exceeded() then tells),
  // so a file that grows while it is read cannot push memory past a limit.
  FdInputStream(int fd, uint64_t max_bytes);

  // The errno of a read that failed (the stream ended there), or 0.
  int error() const { return buffer_.error; }
  // True when the file held more than max_bytes.
  bool exceeded() const { return buffer_.exceeded; }

 private:
  struct Buffer : std::streambuf {
    Buffer(int fd, uint64_t max_bytes);
    int_type underflow() override;

    int fd;
    uint64_t left;
    std::vector<char> bytes;
    int error = 0;
    bool exceeded = false;
  };
  Buffer buffer_;
};

}  // namespace velq::platform
