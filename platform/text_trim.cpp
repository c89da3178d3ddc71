/*
 * Returns the slice of text between its first and last bytes not in blank, or an empty view when
 * every byte is blank.
 */
#include "platform/text_trim.h"

namespace velq::platform {

std::string_view trim_view(std::string_view text, std::string_view blank) {
  size_t first = text.find_first_not_of(blank);
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(blank);
  return text.substr(first, last - first + 1);
}

}  // namespace velq::platform
