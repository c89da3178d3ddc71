#pragma once
// What tells a file's content may have changed without reading it: its
// inode, size and change times. The kernel sets a file's change time (ctime)
// on every write, truncation or metadata change, and no caller can set it
// back, but it does so from a coarse clock: two changes within one tick of
// that clock can carry the same times. A stamp is only trusted as proof of
// "unchanged since" when its ctime was already behind the coarse clock when
// it was taken (stamp_is_settled).

#include <cstdint>
#include <optional>
#include <string>

namespace velq::platform {

struct FileStamp {
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t modifiedNs = 0;  // mtime since the epoch
  int64_t changedNs = 0;   // ctime since the epoch
  bool operator==(const FileStamp&) const = default;
};

// The stamp of the file at path (links followed); nothing when it cannot be
// examined or is not a regular file.
std::optional<FileStamp> file_stamp(const std::string& path);
// The stamp of an open file: of what is read through fd, whatever its name
// names meanwhile.
std::optional<FileStamp> file_stamp_of(int fd);

// The clock the kernel stamps file times with (CLOCK_REALTIME_COARSE), in
// nanoseconds since the epoch.
int64_t file_time_clock_ns();

// True when a change made to the file from now on can no longer give it the
// same stamp: its ctime lies in a tick of the file-time clock that is over.
bool stamp_is_settled(const FileStamp& stamp);

}  // namespace velq::platform
