#pragma once
// Citations of one item in three layouts, written from five fields alone.
// Field texts are copied as they are: braces, quotes, backslashes and
// non-ASCII characters are not escaped in any layout.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace velq {

struct CitationFields {
  std::string title;
  std::vector<std::string> authors;  // in citation order
  int32_t year = 0;                  // 0: no year
  std::string publisher;
  std::string references;  // only the CSL-JSON layout carries it, as "note"
};

// A BibTeX entry keyed by entryKey: "@article{" (or "@misc{" without a year),
// then the lines author (when there are authors, joined with " and "), title
// (always), year and publisher (when present), each "  name = {value},\n",
// and "}\n".
std::string bibtex_citation(const std::string& entryKey, const CitationFields& fields);

// A CSL-JSON item: "id", "type" "article-journal", "title", "author"
// [{"literal": name}...] (always, [] without authors), "issued"
// {"date-parts": [[year]]} with a year, "publisher" and "note" (the
// references) when not empty.
nlohmann::json csljson_citation(const std::string& id, const CitationFields& fields);

// One line: "A, B & C (2020). Title. Publisher." - the authors and the space
// after them only when there are any, "n.d." without a year, the publisher
// part only when not empty.
std::string formatted_citation(const CitationFields& fields);

}  // namespace velq
