/*
 * Returns the first line of the first file that is non-empty after trimming; missing, unreadable
 * or blank files pass on to the next.
 */
#include "platform/machine_id.h"

#include <fstream>

#include "platform/text_trim.h"

namespace velq::platform {

std::optional<std::string> read_machine_id(const std::vector<std::string>& files) {
  for (const auto& file : files) {
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line)) continue;
    std::string_view id = trim_view(line);
    if (!id.empty()) return std::string(id);
  }
  return std::nullopt;
}

}  // namespace velq::platform
