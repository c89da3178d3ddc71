/*
 * Builds FileStamps from stat or fstat through stamp_from, and compares a stamp's ctime with the
 * coarse real-time clock to decide whether it is settled.
 */
#include "platform/file_stamp.h"

#include <sys/stat.h>
#include <time.h>

namespace velq::platform {

namespace {

std::optional<FileStamp> stamp_from(const struct stat& st) {
  // Only regular files get a stamp, and a negative size is refused before the unsigned cast.
  if (!S_ISREG(st.st_mode) || st.st_size < 0) return std::nullopt;
  FileStamp stamp;
  stamp.inode = static_cast<uint64_t>(st.st_ino);
  stamp.size = static_cast<uint64_t>(st.st_size);
  stamp.modifiedNs = int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
  stamp.changedNs = int64_t{st.st_ctim.tv_sec} * 1'000'000'000 + st.st_ctim.tv_nsec;
  return stamp;
}

}  // namespace

std::optional<FileStamp> file_stamp(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return stamp_from(st);
}

std::optional<FileStamp> file_stamp_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return stamp_from(st);
}

int64_t file_time_clock_ns() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// The comparison is strict. With ctime and the clock both at tick 1000, a further write could
// again get ctime 1000, so that stamp is not yet settled.
bool stamp_is_settled(const FileStamp& stamp) { return stamp.changedNs < file_time_clock_ns(); }

}  // namespace velq::platform
