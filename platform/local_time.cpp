#include "platform/local_time.h"

#include <ctime>

namespace velq::platform {

int local_hour_now() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  if (!::localtime_r(&now, &local)) return 12;  // no zone data: treat as daytime
  return local.tm_hour;
}

}  // namespace velq::platform
