#pragma once
// Modification times of files and their local-time text.

#include <cstdint>
#include <optional>
#include <string>

namespace velq::platform {

// The last modification time of the open file fd, in whole seconds since the
// epoch; nothing when it cannot be read.
std::optional<int64_t> modification_time(int fd);

// seconds as local time (the process's time zone) in strftime's format;
// empty when the time cannot be converted.
std::string local_time_text(int64_t seconds, const char* format);

}  // namespace velq::platform
