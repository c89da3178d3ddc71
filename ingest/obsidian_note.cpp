/*
 * Turns a note's raw text into index fields. An optional block between "---" lines gives title,
 * description, date, tags and aliases. The body has its wiki links flattened and is then scanned
 * for inline tags outside code fences, and the title falls back to the first "# " heading, then
 * the file stem. Every line pass goes through for_each_line and every tag through
 * obsidian_add_tag, so trimming, "#" stripping and duplicate dropping match wherever a tag is
 * found.
 */
#include "ingest/obsidian_note.h"

#include <algorithm>
#include <utility>

#include "common/text_util.h"

namespace {

constexpr std::string_view kNbsp = "\xc2\xa0";

bool trimmed_byte(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Bytes of 0x80 and above count, so a UTF-8 letter outside ASCII stays whole inside a tag.
bool tag_byte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' || u == '/' ||
         u == '_' || u >= 0x80;
}

// Calls f(line) for each line of text split at LF, with one trailing CR
// removed. A text that ends with LF gives no empty last line.
template <class F>
void for_each_line(std::string_view text, F&& f) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A false return stops the walk; heading_title uses it to end at the first heading.
    if (!f(line)) return;
    pos = end + 1;
  }
}

// "[a, b]" -> "a, b"; anything else unchanged.
std::string_view without_brackets(std::string_view value) {
  if (value.size() >= 2 && value.front() == '[' && value.back() == ']') return value.substr(1, value.size() - 2);
  return value;
}

// Each comma-separated piece goes through obsidian_add_tag: "a, #b,,a" adds "a" and "b" once each.
void add_tag_list(std::vector<std::string>& tags, std::string_view value) {
  size_t pos = 0;
  for (;;) {
    size_t comma = value.find(',', pos);
    obsidian_add_tag(tags, value.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos));
    if (comma == std::string_view::npos) return;
    pos = comma + 1;
  }
}

bool is_one_of(const std::string& key, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), key) != names.end();
}

void parse_front_matter(std::string_view front, ObsidianNoteText& note) {
  std::string listKey;
  // listKey names the key whose "- item" lines follow; a blank line or any key line ends the list.
  for_each_line(front, [&](std::string_view raw) {
    const std::string line = obsidian_trim(raw);
    if (line.empty()) {
      listKey.clear();
      return true;
    }
    if (line == "-" || line.starts_with("- ")) {
      // "- x" leaves " x", which obsidian_add_tag trims; items under any other key are dropped.
      if (listKey == "tags" || listKey == "tag") obsidian_add_tag(note.tags, std::string_view(line).substr(1));
      return true;
    }
    const size_t colon = line.find(':');
    if (colon == std::string::npos) return true;
    const std::string key = obsidian_to_lower(obsidian_trim(std::string_view(line).substr(0, colon)));
    std::string value = obsidian_trim(std::string_view(line).substr(colon + 1));
    // Quotes go only when both ends carry the same one: "'a'" gives a, while "'a"" stays as
    // written.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    listKey.clear();
    if (key == "tags" || key == "tag") {
      listKey = key;
      if (!value.empty()) add_tag_list(note.tags, without_brackets(value));
    } else if (key == "title") {
      // For title, description and date the first value met wins.
      if (note.title.empty()) note.title = value;
    } else if (key == "aliases") {
      // Aliases become tags: a bracketed inline list is split at once and "- " lines below are
      // taken as tags, but a bare single alias is not kept.
      listKey = "tags";
      if (value.size() >= 2 && value.front() == '[' && value.back() == ']') add_tag_list(note.tags, without_brackets(value));
    } else if (is_one_of(key, {"description", "abstract", "summary"})) {
      if (note.description.empty()) note.description = value;
    } else if (is_one_of(key, {"date", "created", "createddate", "published", "publishtime"})) {
      if (note.date.empty()) note.date = value;
    }
    return true;
  });
}

void find_inline_tags(std::string_view body, std::vector<std::string>& tags) {
  bool fenced = false;
  for_each_line(body, [&](std::string_view line) {
    const std::string trimmed = obsidian_trim(line);
    // Any line starting with ``` or ~~~ flips the state, so a ~~~ line also closes a ``` fence.
    if (trimmed.starts_with("```") || trimmed.starts_with("~~~")) {
      fenced = !fenced;
      return true;
    }
    if (fenced) return true;
    size_t i = 0;
    while (i < line.size()) {
      // A "#" starts a tag only at a line's start or after ASCII white space, so "C#" or "a#b"
      // gives none.
      if (line[i] != '#' || (i > 0 && !ascii_space(line[i - 1]))) {
        ++i;
        continue;
      }
      size_t end = i + 1;
      while (end < line.size() && tag_byte(line[end])) ++end;
      if (end == i + 1) {
        ++i;
        continue;
      }
      obsidian_add_tag(tags, line.substr(i, end - i));
      // The byte that ended the run is no tag byte and follows a tag byte, so it cannot start a
      // tag: "#a #b" yields "#a", then "#b".
      i = end + 1;  // past the byte that ended the run
    }
    return true;
  });
}

// Only a level-one heading counts, "## x" does not, and lines inside code fences are read too.
std::string heading_title(std::string_view body) {
  std::string title;
  for_each_line(body, [&](std::string_view line) {
    const std::string trimmed = obsidian_trim(line);
    if (trimmed.size() > 1 && trimmed[0] == '#' && trimmed[1] == ' ') {
      title = obsidian_trim(std::string_view(trimmed).substr(2));
      return false;
    }
    return true;
  });
  return title;
}

}  // namespace

std::string obsidian_trim(std::string_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end && trimmed_byte(text[begin])) ++begin;
  while (end > begin && trimmed_byte(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

std::string obsidian_to_lower(std::string_view text) { return velq::ascii_lower(text); }

void obsidian_add_tag(std::vector<std::string>& tags, std::string_view raw) {
  std::string tag = obsidian_trim(raw);
  // "  ##tag " gives "tag"; a raw of only hashes gives nothing, and duplicates compare
  // case-sensitively.
  const size_t hashes = tag.find_first_not_of('#');
  tag = hashes == std::string::npos ? std::string() : obsidian_trim(std::string_view(tag).substr(hashes));
  if (tag.empty() || std::find(tags.begin(), tags.end(), tag) != tags.end()) return;
  tags.push_back(std::move(tag));
}

std::string obsidian_munge_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == ' ')
      out += kNbsp;
    else
      out += c;
  }
  return out;
}

std::string obsidian_unmunge_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.substr(i, kNbsp.size()) == kNbsp) {
      out += ' ';
      // Together with the loop's own step this passes both bytes of the pair; a C2 byte not
      // followed by A0 is copied as it is.
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

void obsidian_unmunge_json_array(nlohmann::json& value) {
  if (!value.is_array()) return;
  for (auto& element : value)
    if (element.is_string()) element = obsidian_unmunge_text(element.get_ref<const std::string&>());
}

namespace velq {

std::string obsidian_note_stem(std::string_view relativePath) {
  const size_t slash = relativePath.rfind('/');
  std::string_view name = slash == std::string_view::npos ? relativePath : relativePath.substr(slash + 1);
  const size_t dot = name.rfind('.');
  // A dot at position 0 is kept: "notes/.hidden" gives ".hidden".
  if (dot != std::string_view::npos && dot != 0) name = name.substr(0, dot);
  return std::string(name);
}

std::string obsidian_flatten_wiki_links(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  size_t pos = 0;
  for (;;) {
    const size_t open = body.find("[[", pos);
    if (open == std::string_view::npos) break;
    const size_t close = body.find("]]", open + 2);
    // "[[a]] [[b" gives "a [[b": an opening with no later "]]" ends the scan and the rest is
    // copied as is.
    if (close == std::string_view::npos) break;
    out.append(body.substr(pos, open - pos));
    const std::string_view inner = body.substr(open + 2, close - open - 2);
    // Only the first "|" splits: "[[Page|Shown]]" gives "Page Shown".
    const size_t bar = inner.find('|');
    if (bar == std::string_view::npos) {
      out.append(inner);
    } else {
      out.append(inner.substr(0, bar));
      out += ' ';
      out.append(inner.substr(bar + 1));
    }
    pos = close + 2;
  }
  out.append(body.substr(pos));
  return out;
}

ObsidianNoteText obsidian_parse_note(std::string_view text, std::string_view relativePath) {
  ObsidianNoteText note;
  // A UTF-8 byte order mark is skipped only for the opening "---" check; without front matter the
  // body is the whole text, mark included.
  const size_t start = text.size() > 2 && text.starts_with("\xef\xbb\xbf") ? 3 : 0;
  std::string_view body = text;
  const size_t firstEnd = text.find('\n', start);
  if (firstEnd != std::string_view::npos && obsidian_trim(text.substr(start, firstEnd - start)) == "---") {
    size_t pos = firstEnd + 1;
    // Looks for the closing "---" or "..." line; a block never closed leaves the fields unset and
    // the body whole, opening line included.
    while (pos <= text.size()) {
      size_t end = text.find('\n', pos);
      const size_t lineEnd = end == std::string_view::npos ? text.size() : end;
      const std::string line = obsidian_trim(text.substr(pos, lineEnd - pos));
      if (line == "---" || line == "...") {
        parse_front_matter(text.substr(firstEnd + 1, pos - (firstEnd + 1)), note);
        // A closing line with no LF after it leaves an empty body.
        body = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        break;
      }
      if (end == std::string_view::npos) break;
      pos = end + 1;
    }
  }
  note.body = obsidian_flatten_wiki_links(body);
  find_inline_tags(note.body, note.tags);
  if (note.title.empty()) note.title = heading_title(note.body);
  if (note.title.empty()) note.title = obsidian_note_stem(relativePath);
  note.title.resize(utf8_cut_length(note.title, kMaxNoteTitleBytes));
  return note;
}

}  // namespace velq
