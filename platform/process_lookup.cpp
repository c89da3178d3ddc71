/*
 * Scans the numeric /proc entries and compares the base name of each one's program link with a
 * name, ignoring letter case. The path of our own program comes from the same link of the process
 * itself. Both reads use read_link and strip the kernel's deletion mark.
 */
#include "platform/process_lookup.h"

#include <dirent.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <climits>
#include <memory>

#include "platform/path_name.h"

namespace velq::platform {
namespace {

std::optional<std::string> read_link(const std::string& path) {
  std::string buf(PATH_MAX, '\0');
  ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
  // A target as long as the PATH_MAX buffer may have been cut off, so it is refused.
  if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return std::nullopt;
  buf.resize(static_cast<size_t>(n));
  return buf;
}

// The kernel marks a program file replaced or removed since start this way;
// the process still runs that program.
std::string without_deleted_mark(std::string path) {
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.size() > kDeleted.size() && path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  return path;
}

// Whether a /proc entry names a process: a whole decimal pid.
bool is_pid(std::string_view name) {
  int pid = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
  // Entries such as "self" or "1abc" fail here, and so does "0".
  return ec == std::errc() && end == name.data() + name.size() && pid > 0;
}

}  // namespace

bool names_equal_ignoring_case(std::string_view a, std::string_view b) {
  // Texts of different lengths can never match, since case is folded byte for byte.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

bool is_process_running(std::string_view exe_name) {
  if (exe_name.empty()) return false;
  std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
  if (!proc) return false;
  while (dirent* entry = ::readdir(proc.get())) {
    // A process that exits during the scan fails readlink and is skipped.
    if (!is_pid(entry->d_name)) continue;
    auto target = read_link(std::string("/proc/") + entry->d_name + "/exe");
    if (!target) continue;
    std::string path = without_deleted_mark(std::move(*target));
    if (names_equal_ignoring_case(base_name(path), exe_name)) return true;
  }
  return false;
}

std::optional<std::string> current_executable_path() {
  auto path = read_link("/proc/self/exe");
  if (!path) return std::nullopt;
  return without_deleted_mark(std::move(*path));
}

}  // namespace velq::platform
