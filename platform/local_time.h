#pragma once
// The local wall clock.

#include <string>

namespace velq::platform {

// The hour of the local time now, 0-23 (the system's time zone).
int local_hour_now();

// The local time now as "YYYY-MM-DD HH:MM:SS" (the system's time zone; UTC
// when it has no zone data).
std::string local_timestamp_now();

}  // namespace velq::platform
