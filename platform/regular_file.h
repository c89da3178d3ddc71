#pragma once
// Opening a path only when it names a regular file, and reading it through
// that one descriptor. The open never blocks (a FIFO or a device named like a
// document is refused at once, not waited on), and what is checked is what
// is read: nothing can be swapped in between.

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

#include "platform/unique_fd.h"

namespace velq::platform {

struct RegularFile {
  UniqueFd fd;        // blocking, close-on-exec, read-only
  uint64_t size = 0;  // at open time
  uid_t owner = 0;
  mode_t mode = 0;    // permission bits
  int error = 0;      // errno-style; EINVAL when the path is not a regular file
  bool ok() const { return error == 0; }
};

// Opens path (following links, as any open does) read-only and non-blocking,
// refuses anything that is not a regular file, then makes the descriptor
// blocking again for ordinary reads.
RegularFile open_regular_file(const std::string& path);

// Reads the open file from its current offset to its end into out. Returns 0,
// EFBIG when it holds more than max_bytes (refused before any read when its
// size says so; otherwise the read stops there, so a file that grows while it
// is read cannot push the memory past the limit), or the errno of a failed
// read.
int read_to_end(int fd, uint64_t max_bytes, std::vector<uint8_t>& out);

// open_regular_file and read_to_end in one; out is empty on failure.
int read_regular_file(const std::string& path, uint64_t max_bytes, std::vector<uint8_t>& out);

}  // namespace velq::platform
