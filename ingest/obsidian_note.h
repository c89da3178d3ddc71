#pragma once
// One note of the notes vault, read into the fields of its index page: front
// matter (title, description, date, tags and aliases), wiki links flattened
// to their words, inline #tags outside code fences, and the title fallbacks.
//
// The index stores list fields separated by ASCII spaces, so tags and folder
// names go into it "munged": every space becomes U+00A0 (C2 A0). Readers
// unmunge them on output.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

// The work record of one note while it is parsed.
struct ObsidianNoteText {
  std::string title;
  std::string description;
  std::string date;               // as written in the front matter; may be empty
  std::vector<std::string> tags;  // no duplicates, in order of discovery
  std::string body;               // after the front matter, wiki links flattened
};

// Without leading and trailing spaces, tabs, CRs and LFs (vertical tab and
// form feed stay).
std::string obsidian_trim(std::string_view text);
// ASCII letters lowered; bytes of 0x80 and above kept.
std::string obsidian_to_lower(std::string_view text);
// Trims raw, drops all leading "#", trims again; appends the result when it
// is not empty and not already in tags (exact comparison).
void obsidian_add_tag(std::vector<std::string>& tags, std::string_view raw);
// Every ASCII space becomes U+00A0, and back.
std::string obsidian_munge_text(std::string_view text);
std::string obsidian_unmunge_text(std::string_view text);
// When value is an array, each string element is unmunged in place; other
// elements and other values stay.
void obsidian_unmunge_json_array(nlohmann::json& value);

namespace velq {

// Titles longer than this are cut, back to a character boundary.
inline constexpr size_t kMaxNoteTitleBytes = 200;

// The file name of a "/"-separated relative path without its last extension
// (a leading dot is no extension): "a/archive.tar.md" -> "archive.tar".
std::string obsidian_note_stem(std::string_view relativePath);

// Replaces each [[inner]] with inner, or [[target|shown]] with "target
// shown"; a "[[" without a following "]]" stays.
std::string obsidian_flatten_wiki_links(std::string_view body);

// Parses a note's whole text (relativePath gives the stem, the last title
// fallback). date is left empty when the front matter gives none; the caller
// supplies the file's time.
ObsidianNoteText obsidian_parse_note(std::string_view text, std::string_view relativePath);

}  // namespace velq
