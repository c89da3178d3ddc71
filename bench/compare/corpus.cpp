/*
 * Builds the per-field texts that every engine indexes for a page, placed in the order of the
 * Field enum.
 */
#include "bench/compare/corpus.h"

namespace velq::bench {

// Each item is followed by a space, so {"a","b"} gives "a b " and an empty list gives "".
std::string joinList(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) {
    out += item;
    out += ' ';
  }
  return out;
}

FieldTexts fieldTexts(const Page& page) {
  FieldTexts out;
  // page.meta must point at the page's file metadata.
  const FileMeta& meta = *page.meta;
  out[static_cast<std::size_t>(Field::Title)] = meta.title;
  out[static_cast<std::size_t>(Field::Creators)] = joinList(meta.creators);
  out[static_cast<std::size_t>(Field::Tags)] = joinList(meta.tags);
  out[static_cast<std::size_t>(Field::Abstract)] = meta.abstract;
  out[static_cast<std::size_t>(Field::Key)] = meta.key;
  // The page text is copied out of the string_view into the result.
  out[static_cast<std::size_t>(Field::Text)] = std::string(page.text);
  return out;
}

}  // namespace velq::bench
