#include "platform/append_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace velq::platform {

AppendFile open_for_append(const std::string& path, mode_t mode) {
  AppendFile file;
  file.fd = UniqueFd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, mode));
  if (!file.fd) {
    file.error = errno;
    return file;
  }
  struct stat st {};
  if (::fstat(file.fd.get(), &st) != 0) {
    file.error = errno;
    file.fd.reset();
    return file;
  }
  file.size = static_cast<uint64_t>(st.st_size);
  return file;
}

int sync_file_data(int fd) { return ::fdatasync(fd) == 0 ? 0 : errno; }

int truncate_fd(int fd, uint64_t size) {
  for (;;) {
    if (::ftruncate(fd, static_cast<off_t>(size)) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

}  // namespace velq::platform
