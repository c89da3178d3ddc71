/*
 * Reads the current local hour and a formatted local timestamp from time() through localtime_r.
 */
#include "platform/local_time.h"

#include <ctime>

namespace velq::platform {

int local_hour_now() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  if (!::localtime_r(&now, &local)) return 12;  // no zone data: treat as daytime
  return local.tm_hour;
}

std::string local_timestamp_now() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  // Without zone data the timestamp falls back to UTC instead of coming back empty.
  if (!::localtime_r(&now, &local)) ::gmtime_r(&now, &local);
  char text[32];
  const size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return std::string(text, n);
}

}  // namespace velq::platform
