#pragma once
// Append-only files: opening for appends, durable data, rolling back a
// failed append. All report failure by an errno result and never throw.

#include <cstdint>
#include <string>
#include <sys/types.h>

#include "platform/unique_fd.h"

namespace velq::platform {

struct AppendFile {
  UniqueFd fd;        // write-only, O_APPEND, close-on-exec
  uint64_t size = 0;  // at open time
  int error = 0;
  bool ok() const { return error == 0; }
};

// Opens path for appending, creating it with mode when it is missing.
AppendFile open_for_append(const std::string& path, mode_t mode);

// fdatasync: the file's data (and the size that reaches it) is on disk.
// Returns 0 or the errno.
int sync_file_data(int fd);

// Cuts the open file back to size (a failed append's rollback). Returns 0 or
// the errno.
int truncate_fd(int fd, uint64_t size);

}  // namespace velq::platform
