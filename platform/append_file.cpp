/*
 * AppendFile owns one descriptor opened for appending and keeps size_ as the file's length. open
 * reads it from fstat, append and truncate move it only on success, and the other calls answer
 * EBADF until open has succeeded. rename_durably fsyncs the destination's folder after renaming,
 * and remove_file takes an already missing file as removed.
 */
#include "platform/append_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fd_io.h"
#include "platform/path_name.h"

namespace velq::platform {
int AppendFile::open(const std::string& path, mode_t mode) {
  fd_.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, mode));
  if (!fd_) return errno;
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0) {
    const int err = errno;
    fd_.reset();
    return err;
  }
  // Anything but a regular file is closed again and reported as EISDIR.
  if (!S_ISREG(st.st_mode)) {
    fd_.reset();
    return EISDIR;
  }
  size_ = static_cast<uint64_t>(st.st_size);
  return 0;
}

int AppendFile::append(const char* data, size_t n) {
  if (!fd_) return EBADF;
  if (!write_all_fd(fd_.get(), data, n)) return errno ? errno : EIO;
  size_ += n;
  return 0;
}

int AppendFile::truncate(uint64_t size) {
  if (!fd_) return EBADF;
  // ftruncate is retried while a signal interrupts it, and size_ changes only after it succeeds.
  while (::ftruncate(fd_.get(), static_cast<off_t>(size)) != 0)
    if (errno != EINTR) return errno;
  size_ = size;
  return 0;
}

int AppendFile::sync() {
  if (!fd_) return EBADF;
  return ::fsync(fd_.get()) == 0 ? 0 : errno;
}

int AppendFile::sync_data() {
  if (!fd_) return EBADF;
  return ::fdatasync(fd_.get()) == 0 ? 0 : errno;
}

int AppendFile::close() {
  if (!fd_) return 0;
  // release empties fd_ before close runs, so even a failed close leaves nothing to close a second
  // time.
  return ::close(fd_.release()) == 0 ? 0 : errno;
}

std::optional<uint64_t> regular_file_size(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

int rename_durably(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return errno;
  UniqueFd dir(::open(folder_of(to).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return errno;
  return ::fsync(dir.get()) == 0 ? 0 : errno;
}

int remove_file(const std::string& path) {
  return ::unlink(path.c_str()) == 0 || errno == ENOENT ? 0 : errno;
}

}  // namespace velq::platform
