/*
 * Reads an open file's modification time by fstat, dropping the nanoseconds, and renders epoch
 * seconds as local-time text through localtime_r and strftime.
 */
#include "platform/file_time.h"

#include <sys/stat.h>

#include <ctime>

namespace velq::platform {

std::optional<int64_t> modification_time(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return static_cast<int64_t>(st.st_mtim.tv_sec);
}

std::string local_time_text(int64_t seconds, const char* format) {
  const auto t = static_cast<std::time_t>(seconds);
  std::tm local {};
  if (::localtime_r(&t, &local) == nullptr) return {};
  char buffer[128];
  // An overlong result makes strftime return 0, so the text comes back empty.
  const size_t n = std::strftime(buffer, sizeof buffer, format, &local);
  return std::string(buffer, n);
}

}  // namespace velq::platform
