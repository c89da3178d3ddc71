#include "library/item_text.h"

namespace velq {
namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The bytes a lead byte announces; 1 for ASCII and for bytes that cannot
// lead (a stray continuation byte, 0xF8 and up), which count as characters
// of their own.
size_t announced_length(char lead) {
  const auto b = static_cast<unsigned char>(lead);
  if (b < 0xC0) return 1;
  if (b < 0xE0) return 2;
  if (b < 0xF0) return 3;
  if (b < 0xF8) return 4;
  return 1;
}

// Where the character that starts at start ends: after the continuation
// bytes its lead announces, as far as they are there.
size_t character_end(std::string_view text, size_t start) {
  const size_t limit = start + announced_length(text[start]);
  size_t end = start + 1;
  while (end < limit && end < text.size() && is_continuation(text[end])) ++end;
  return end;
}

// The start of the character that holds the byte at pos (pos < size). A
// continuation byte belongs to the nearest lead at most three bytes before
// it when that lead's character reaches it; otherwise it is stray and starts
// itself. This splits any text, damaged or not, the same way character_end
// walks it.
size_t character_start(std::string_view text, size_t pos) {
  if (!is_continuation(text[pos])) return pos;
  for (size_t back = 1; back <= 3 && back <= pos; ++back) {
    const size_t lead = pos - back;
    if (!is_continuation(text[lead])) return character_end(text, lead) > pos ? lead : pos;
  }
  return pos;
}

}  // namespace

std::string join_page_texts(const nlohmann::json& pages) {
  std::string text;
  for (const auto& page : pages) {
    if (!text.empty()) text += "\n\n";
    text += page.at("text").get_ref<const std::string&>();
  }
  return text;
}

TextSlice slice_text(std::string_view text, int64_t offset, int64_t limit) {
  const auto total = static_cast<uint64_t>(text.size());
  if (offset < 0) offset = 0;
  if (static_cast<uint64_t>(offset) >= total) return {std::string_view(), offset, -1};

  const size_t begin = character_start(text, static_cast<size_t>(offset));
  size_t end = text.size();
  if (limit > 0 && static_cast<uint64_t>(limit) < total - begin) {
    end = character_start(text, begin + static_cast<size_t>(limit));
    if (end <= begin) end = character_end(text, begin);
  }
  TextSlice slice{text.substr(begin, end - begin), static_cast<int64_t>(begin), -1};
  if (end < text.size()) slice.nextOffset = static_cast<int64_t>(end);
  return slice;
}

}  // namespace velq
