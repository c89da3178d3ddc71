#pragma once
// Finding processes by the program they run, and our own program's path.

#include <optional>
#include <string>
#include <string_view>

namespace velq::platform {

// ASCII case-insensitive equality of two program names.
bool names_equal_ignoring_case(std::string_view a, std::string_view b);

// True when some process we may inspect runs a program whose file base name
// equals exe_name, ignoring case. Looks at the target of /proc/<pid>/exe
// (the real program, not the changeable command name); processes of other
// users that we cannot inspect are not seen.
bool is_process_running(std::string_view exe_name);

// Full path of the running executable, or nullopt when it cannot be read.
std::optional<std::string> current_executable_path();

// A path that starts this very program even when current_executable_path
// cannot be read (the kernel resolves it for the process that executes it).
inline constexpr const char* kOwnExecutableLink = "/proc/self/exe";

}  // namespace velq::platform
