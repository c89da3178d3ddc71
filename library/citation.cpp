/*
 * Formats one item's CitationFields as a BibTeX entry, a CSL-JSON object or a one-line reference.
 * The three functions share nothing but the fields. Each treats a year of 0 and an empty publisher
 * as absent.
 */
#include "library/citation.h"

namespace velq {

std::string bibtex_citation(const std::string& entryKey, const CitationFields& fields) {
  std::string out = "@";
  // The entry type depends only on whether a year is set.
  out += fields.year != 0 ? "article" : "misc";
  out += "{" + entryKey + ",\n";
  auto line = [&out](const char* name, const std::string& value) {
    out += "  ";
    out += name;
    out += " = {" + value + "},\n";
  };
  if (!fields.authors.empty()) {
    std::string joined;
    for (size_t i = 0; i < fields.authors.size(); ++i) {
      // Authors {"A", "B"} become "A and B".
      if (i > 0) joined += " and ";
      joined += fields.authors[i];
    }
    line("author", joined);
  }
  line("title", fields.title);
  if (fields.year != 0) line("year", std::to_string(fields.year));
  if (!fields.publisher.empty()) line("publisher", fields.publisher);
  out += "}\n";
  return out;
}

nlohmann::json csljson_citation(const std::string& id, const CitationFields& fields) {
  nlohmann::json authors = nlohmann::json::array();
  for (const auto& author : fields.authors) authors.push_back({{"literal", author}});
  nlohmann::json item = {{"id", id}, {"type", "article-journal"}, {"title", fields.title}, {"author", authors}};
  // A year of 2020 becomes "issued": {"date-parts": [[2020]]}.
  if (fields.year != 0) item["issued"] = {{"date-parts", nlohmann::json::array({nlohmann::json::array({fields.year})})}};
  if (!fields.publisher.empty()) item["publisher"] = fields.publisher;
  if (!fields.references.empty()) item["note"] = fields.references;
  return item;
}

std::string formatted_citation(const CitationFields& fields) {
  std::string out;
  const size_t count = fields.authors.size();
  for (size_t i = 0; i < count; ++i) {
    // The separator before author i is " & " before the last author and ", " otherwise, so {"A",
    // "B"} gives "A & B" and {"A", "B", "C"} gives "A, B & C".
    if (i > 0) out += (i + 1 == count) ? " & " : ", ";
    out += fields.authors[i];
  }
  if (count > 0) out += " ";
  out += "(" + (fields.year != 0 ? std::to_string(fields.year) : std::string("n.d.")) + "). ";
  out += fields.title + ".";
  if (!fields.publisher.empty()) out += " " + fields.publisher + ".";
  return out;
}

}  // namespace velq
