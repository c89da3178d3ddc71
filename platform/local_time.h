#pragma once
// The local wall clock.

namespace velq::platform {

// The hour of the local time now, 0-23 (the system's time zone).
int local_hour_now();

}  // namespace velq::platform
