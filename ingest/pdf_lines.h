#pragma once
// Line handling shared by title, references and appendix detection: a line
// is the text between two line feeds; lines are trimmed of spaces, tabs,
// carriage returns and line feeds (form feed and vertical tab are kept, unlike
// the service-wide trim).

#include <cstddef>
#include <string_view>

namespace velq {

// Lines longer than this are never given to a regular expression: they are
// body text, and backtracking over them costs time and stack.
constexpr size_t kMaxRegexLineBytes = 2048;

std::string_view trim_line(std::string_view line);

// Calls visit(line, position) for every line of text[begin, end) that is not
// empty once trimmed, in order; position is the offset in text of the line's
// first character after trimming. Stops early when visit returns true and
// returns whether it did.
template <class Visit>
bool for_each_line(std::string_view text, size_t begin, size_t end, Visit&& visit) {
  while (begin < end) {
    size_t feed = text.find('\n', begin);
    size_t stop = (feed == std::string_view::npos || feed > end) ? end : feed;
    std::string_view raw = text.substr(begin, stop - begin);
    std::string_view line = trim_line(raw);
    if (!line.empty() && visit(line, begin + static_cast<size_t>(line.data() - raw.data()))) return true;
    begin = stop + 1;
  }
  return false;
}

}  // namespace velq
