#pragma once
// The scheduling priority (nice value) of this process.

namespace velq::platform {

// Lowers this process's priority to nice_value; a priority that is already
// as low or lower is left alone (never raised). False when it could not be
// read or set.
bool lower_own_priority(int nice_value);

}  // namespace velq::platform
