#include "platform/process_memory.h"

#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include "platform/regular_file.h"

namespace velq::platform {
namespace {

// The kB figure of a "Name:   1234 kB" line of the status text.
std::optional<uint64_t> status_kib(std::string_view status, std::string_view name) {
  size_t at = 0;
  while (at < status.size()) {
    size_t end = status.find('\n', at);
    if (end == std::string_view::npos) end = status.size();
    std::string_view line = status.substr(at, end - at);
    at = end + 1;
    if (!line.starts_with(name) || line.size() == name.size() || line[name.size()] != ':') continue;
    line.remove_prefix(name.size() + 1);
    size_t digits = line.find_first_not_of(" \t");
    if (digits == std::string_view::npos) return std::nullopt;
    uint64_t value = 0;
    auto [ptr, ec] = std::from_chars(line.data() + digits, line.data() + line.size(), value);
    if (ec != std::errc()) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

}  // namespace

std::optional<uint64_t> process_private_memory_bytes(int pid) {
  if (pid <= 0) return std::nullopt;
  std::vector<uint8_t> bytes;
  // The file is a couple of KiB; the cap only guards the read.
  if (read_regular_file("/proc/" + std::to_string(pid) + "/status", 64 << 10, bytes) != 0) return std::nullopt;
  std::string_view status(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // A zombie's status has no memory lines at all.
  auto anon = status_kib(status, "RssAnon");
  if (!anon) return std::nullopt;
  auto swap = status_kib(status, "VmSwap");
  return (*anon + swap.value_or(0)) * 1024;
}

}  // namespace velq::platform
