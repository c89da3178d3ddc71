#pragma once
// Trimming blanks off text. It lives in the lowest layer because this layer
// reads small text files and settings too; common/text_util builds on it.

#include <string_view>

namespace velq::platform {

// Space, tab, line feed, carriage return, form feed, vertical tab.
inline constexpr std::string_view kBlankBytes = " \t\n\r\f\v";

// text without leading and trailing bytes from blank; a view into text.
std::string_view trim_view(std::string_view text, std::string_view blank = kBlankBytes);

}  // namespace velq::platform
