/*
 * Tests the Obsidian note parser and its text helpers using table-driven cases: front-matter
 * fields, tags from front matter and from the body, flattening of wiki links, title fallbacks, and
 * the trim, lower-case, tag and munge helpers. Every note goes through the local parse wrapper, so
 * a note without a title of its own takes its title from the path's stem.
 */
#include "ingest/obsidian_note.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Tags = std::vector<std::string>;

// The default path's stem is "Note", which is why every case below with no title or heading
// expects "Note" as the title.
ObsidianNoteText parse(const std::string& text, const std::string& path = "Folder/Note.md") {
  return velq::obsidian_parse_note(text, path);
}

TEST(ObsidianFrontMatter, Forms) {
  struct Case {
    const char* what;
    std::string text;
    std::string title, description, date;
    Tags tags;
    std::string body;
  } cases[] = {
      {"plain front matter", "---\ntitle: Plan\ndescription: What to do\ndate: 2024-01-02\n---\nBody text\n", "Plan",
       "What to do", "2024-01-02", {}, "Body text\n"},
      {"no closing line: whole text is body", "---\ntitle: Plan\nbody line\n", "Note", "", "", {}, "---\ntitle: Plan\nbody line\n"},
      {"closing with dots", "---\nsummary: S\n...\nafter", "Note", "S", "", {}, "after"},
      {"closing line last, no body", "---\ntitle: T\n---", "T", "", "", {}, ""},
      {"byte-order mark before the front matter", "\xef\xbb\xbf---\r\ntitle: Bom\r\n---\r\nrest", "Bom", "", "", {},
       "rest"},
      {"keys in any case; a second title is ignored", "---\nTitle: One\ntitle: Two\nCreatedDate: 2020\n---\n", "One",
       "", "2020", {}, ""},
      {"quotes removed", "---\ntitle: \"Quoted: yes\"\nabstract: 'A'\n---\n", "Quoted: yes", "A", "", {}, ""},
      {"tags inline then list", "---\ntags: [a, b]\n- c\n  - #d\n---\n", "Note", "", "", {"a", "b", "c", "d"}, ""},
      {"blank line ends the list", "---\ntags: [a, b]\n\n- c\n---\n", "Note", "", "", {"a", "b"}, ""},
      {"tag key, comma list, duplicates once", "---\ntag: x, #y, x\n---\n", "Note", "", "", {"x", "y"}, ""},
      {"list under another key is ignored", "---\nauthors:\n- Ann\n---\n", "Note", "", "", {}, ""},
      {"aliases in brackets become tags", "---\naliases: [x, y]\n---\n", "Note", "", "", {"x", "y"}, ""},
      {"aliases as plain value add nothing", "---\naliases: x\n---\n", "Note", "", "", {}, ""},
      {"aliases list items become tags", "---\naliases:\n- Al One\n---\n", "Note", "", "", {"Al One"}, ""},
      {"first date key wins", "---\npublished: P\ndate: D\n---\n", "Note", "", "P", {}, ""},
  };
  // Each case checks all five fields, so a case also proves that the other fields stay empty; for
  // example, an unclosed front matter leaves the title at the stem and keeps the whole text as
  // body.
  for (const auto& c : cases) {
    ObsidianNoteText note = parse(c.text);
    EXPECT_EQ(note.title, c.title) << c.what;
    EXPECT_EQ(note.description, c.description) << c.what;
    EXPECT_EQ(note.date, c.date) << c.what;
    EXPECT_EQ(note.tags, c.tags) << c.what;
    EXPECT_EQ(note.body, c.body) << c.what;
  }
}

TEST(ObsidianBody, WikiLinksFlattened) {
  EXPECT_EQ(velq::obsidian_flatten_wiki_links("See [[Page|Shown]] and [[Page]]."), "See Page Shown and Page.");
  // Only the first pipe separates target from shown text, so "[[a|b|c]]" gives "a" then a space
  // and then "b|c" unchanged.
  EXPECT_EQ(velq::obsidian_flatten_wiki_links("[[a|b|c]]"), "a b|c");
  EXPECT_EQ(velq::obsidian_flatten_wiki_links("open [[never closed"), "open [[never closed");
  // A closed link is still flattened when an unclosed one follows it; the unclosed "[[y" is kept
  // as written.
  EXPECT_EQ(velq::obsidian_flatten_wiki_links("[[x]] then [[y"), "x then [[y");
  EXPECT_EQ(parse("Link to [[Other note|the other]]").body, "Link to Other note the other");
}

TEST(ObsidianBody, InlineTags) {
  struct Case {
    const char* what;
    std::string body;
    Tags tags;
  } cases[] = {
      {"start of line and after white space", "#one two\tthree #two\n#three", {"one", "two", "three"}},
      {"letters, digits and -/_ make one tag", "x #multi-word/part_2!", {"multi-word/part_2"}},
      {"after a letter: no tag", "issue#5 a#b", {}},
      {"hash then space or hash: no tag", "# Heading\n## Sub\n##x", {}},
      {"non-ASCII bytes belong to the tag", "#caf\xc3\xa9 end", {"caf\xc3\xa9"}},
      {"inside backquote fences ignored, found after", "```\n#hidden\n```\n#shown", {"shown"}},
      {"tilde fences too", "  ~~~python\n#hidden\n~~~\n#after", {"after"}},
      {"CRLF lines", "#a\r\n#b\r\n", {"a", "b"}},
      {"after the byte that ended the run", "#a #b,#c", {"a", "b"}},
  };
  // Each case checks only the tags; the body text goes through the same parse as a note without
  // front matter.
  for (const auto& c : cases) EXPECT_EQ(parse(c.body).tags, c.tags) << c.what;
  // Front-matter tags come first, inline ones after, no duplicates.
  EXPECT_EQ(parse("---\ntags: [b]\n---\n#a #b").tags, (Tags{"b", "a"}));
}

TEST(ObsidianTitle, Fallbacks) {
  EXPECT_EQ(parse("intro\n#  Heading Title  \r\n# Second").title, "Heading Title");
  // "#notaheading" has no space after the hash and "#" alone has no text, so neither counts as a
  // heading and the title falls back to the stem "Note".
  EXPECT_EQ(parse("#notaheading\n#\nno heading").title, "Note");
  EXPECT_EQ(parse("---\ntitle: FM\n---\n# Heading").title, "FM");
  // Only the last ".md" is removed, so "archive.tar.md" keeps its inner dot: "archive.tar".
  EXPECT_EQ(parse("text", "a/archive.tar.md").title, "archive.tar");
  EXPECT_EQ(velq::obsidian_note_stem("a/b/c.md"), "c");
  // A name that is only a leading dot and letters has no extension to strip.
  EXPECT_EQ(velq::obsidian_note_stem(".hidden"), ".hidden");
  EXPECT_EQ(velq::obsidian_note_stem("noext"), "noext");

  std::string long_title;
  // Each "\xc3\xa9" is one two-byte UTF-8 character, so 120 of them are 240 bytes.
  for (int i = 0; i < 120; ++i) long_title += "\xc3\xa9";  // 240 bytes
  const std::string cut = parse("# x" + long_title).title;
  // Cutting at 200 bytes would split the last character in half, so the cut backs off one byte: 1
  // + 99 × 2 = 199 bytes.
  EXPECT_EQ(cut.size(), 199u);  // "x" + 99 whole characters: never half of one
  EXPECT_EQ(cut, "x" + long_title.substr(0, 198));
}

TEST(ObsidianText, Helpers) {
  EXPECT_EQ(obsidian_trim(" \t\r\nx y\n\r\t "), "x y");
  // Only space, tab, CR and LF are trimmed; vertical tab and form feed stay.
  EXPECT_EQ(obsidian_trim("\vx\f"), "\vx\f");
  // Lower-casing touches ASCII letters only; the two bytes of the non-ASCII capital are left as
  // they are.
  EXPECT_EQ(obsidian_to_lower("AbC\xc3\x89"), "abc\xc3\x89");

  Tags tags;
  // Leading hashes and white space are stripped before adding; duplicates are compared
  // case-sensitively, so "Tag" is kept next to "tag"; "###" and "" become empty and add nothing.
  for (const char* raw : {"  ##tag ", "tag", "# spaced tag", "Tag", "###", ""}) obsidian_add_tag(tags, raw);
  EXPECT_EQ(tags, (Tags{"tag", "spaced tag", "Tag"}));

  // Each space becomes the UTF-8 no-break space "\xc2\xa0", so the munged text holds no plain
  // space, and unmunging turns it back.
  const std::string munged = obsidian_munge_text("My Notes/Sub folder");
  EXPECT_EQ(munged, "My\xc2\xa0Notes/Sub\xc2\xa0" "folder");
  EXPECT_EQ(munged.find(' '), std::string::npos);
  EXPECT_EQ(obsidian_unmunge_text(munged), "My Notes/Sub folder");

  // Only string elements of an array are unmunged; the number and the null pass through unchanged.
  nlohmann::json array = {munged, 3, nullptr};
  obsidian_unmunge_json_array(array);
  EXPECT_EQ(array, (nlohmann::json{"My Notes/Sub folder", 3, nullptr}));
  // A lone string is not an array, so it is left munged.
  nlohmann::json single = munged;
  obsidian_unmunge_json_array(single);
  EXPECT_EQ(single, munged);
}

}  // namespace
