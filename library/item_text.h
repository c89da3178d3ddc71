#pragma once
// An item's whole text made of its pages, and the byte slices a client reads
// it in. Offsets and lengths count bytes of the UTF-8 text, but a slice never
// begins or ends inside a character, so every slice is valid UTF-8 when the
// text is, and a client that continues at the slice's end never receives half
// a character.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace velq {

// The "text" of each page entry ([{"pageNo", "text"}], in order) appended,
// with "\n\n" before a page whenever the text built so far is not empty: a
// leading empty page adds nothing, an empty page after text one separator.
// A "text" that is not a string is the caller's type error.
std::string join_page_texts(const nlohmann::json& pages);

struct TextSlice {
  std::string_view text;   // points into the sliced text
  int64_t offset = 0;      // where text begins
  int64_t nextOffset = -1; // where the rest begins; -1 when nothing is left
};

// The slice of text from offset, at most limit bytes long (limit <= 0: to the
// end). An offset inside a character moves back to that character's start;
// an end inside a character moves back too, except that a slice that would
// then be empty takes the whole first character, so a reader always moves
// on. An offset at or past the end gives an empty slice at that offset with
// nothing left. REQUIRES: offset >= 0.
TextSlice slice_text(std::string_view text, int64_t offset, int64_t limit);

}  // namespace velq
