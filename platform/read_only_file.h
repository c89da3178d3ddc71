#pragma once
// ReadOnlyFile: one file opened read-only for positioned reads (pread), which
// any number of threads may issue at once. The descriptor stays open for the
// object's life, so the file's content stays readable after its name is
// removed.
//
// pread rather than a mapping: a mapped file cut short by someone else turns
// a read past its new end into SIGBUS, while pread simply returns fewer bytes,
// which the caller reports.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/unique_fd.h"

namespace velq::platform {

class ReadOnlyFile {
 public:
  // Null (errno set) when the file cannot be opened.
  static std::shared_ptr<const ReadOnlyFile> open(const std::string& path);

  // Reads exactly size bytes at offset into out, retrying on EINTR and short
  // reads. False when the file ends before offset + size or a read fails.
  bool readAt(uint64_t offset, size_t size, char* out) const;

  // The file's current size; 0 when it cannot be told.
  uint64_t currentSize() const;

  const std::string& path() const { return path_; }

  explicit ReadOnlyFile(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}

 private:
  UniqueFd fd_;
  std::string path_;
};

}  // namespace velq::platform
