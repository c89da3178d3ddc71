#include "ingest/pdf_lines.h"

namespace velq {

std::string_view trim_line(std::string_view line) {
  constexpr std::string_view kBlank = " \t\r\n";
  size_t first = line.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  size_t last = line.find_last_not_of(kBlank);
  return line.substr(first, last - first + 1);
}

}  // namespace velq
