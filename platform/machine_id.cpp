#include "platform/machine_id.h"

#include <fstream>

namespace velq::platform {

std::optional<std::string> read_machine_id(const std::vector<std::string>& files) {
  for (const auto& file : files) {
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line)) continue;
    const char* ws = " \t\r\n\f\v";
    auto first = line.find_first_not_of(ws);
    if (first == std::string::npos) continue;
    auto last = line.find_last_not_of(ws);
    return line.substr(first, last - first + 1);
  }
  return std::nullopt;
}

}  // namespace velq::platform
