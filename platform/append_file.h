#pragma once
// A file that grows by appends and outlives the process that writes it (a
// download in progress, a table's row log, a diagnostics log), and the calls
// that make it final: sync, rename into place, folder sync.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/unique_fd.h"

namespace velq::platform {

class AppendFile {
 public:
  // Opens path for appending, creating it with mode when missing; existing
  // bytes stay. Returns 0, or the errno of the failure.
  int open(const std::string& path, mode_t mode);

  bool is_open() const { return fd_.valid(); }
  // Bytes in the file now (appends included).
  uint64_t size() const { return size_; }

  // Each returns 0, or the errno of the failure. A failed append leaves the
  // file at an unknown length and size() unchanged: callers truncate back to
  // size() or discard the file.
  int append(const char* data, size_t n);
  int truncate(uint64_t size);
  int sync();
  // fdatasync: the data and the size that reaches it, not other metadata.
  int sync_data();
  // Closes, reporting a failure of close itself (delayed write errors).
  int close();
  int fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;
  uint64_t size_ = 0;
};

// Size of an existing regular file; nullopt when it is missing or not a
// regular file.
std::optional<uint64_t> regular_file_size(const std::string& path);

// Renames from over to (same folder) and syncs the folder so the rename
// survives a crash. Returns 0, or the errno of the failure.
int rename_durably(const std::string& from, const std::string& to);

// Removes a file; a missing file counts as removed. Returns 0 or errno.
int remove_file(const std::string& path);

}  // namespace velq::platform
