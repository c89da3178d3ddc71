#pragma once
// Splitting, trimming and encoding conversions shared by every subsystem.
// Stateless; safe on any thread.

#include <string>
#include <string_view>
#include <vector>

// Pieces between separators, in order. Empty pieces between separators or
// before the first one are kept; an empty piece after the last separator is
// not produced; an empty text gives no piece.
std::vector<std::string> split_tool(std::string_view text, char sep);
// The same rule; the copy the vector routes use.
std::vector<std::string> split(std::string_view text, char sep);

// Without leading and trailing space, tab, LF, CR, form feed and vertical tab.
std::string trim(std::string_view text);

// UTF-8 to a wide string of code points. Invalid bytes become U+FFFD; the text
// ends at its first NUL byte.
std::wstring Utf8ToWide(std::string_view utf8);
// Wide string to UTF-8; surrogates and values past U+10FFFF become U+FFFD.
std::string WideToUtf8(std::wstring_view wide);
// Strict conversion of UTF-16 code units (machine order), embedded NULs
// included. An unpaired surrogate throws std::range_error with the message
// "wstring_convert::to_bytes".
std::string Utf16leToUtf8(std::u16string_view utf16);

namespace velq {
// Appends the UTF-8 encoding of a code point (callers pass valid scalars).
void append_utf8(std::string& out, char32_t cp);
// ASCII letters lowered; every other byte kept.
std::string ascii_lower(std::string_view text);
// Lower-case hex of n bytes, two digits each.
std::string hex_lower(const unsigned char* bytes, size_t n);
// The largest length <= max_bytes that does not cut a UTF-8 character of text.
size_t utf8_cut_length(std::string_view text, size_t max_bytes);
}  // namespace velq
