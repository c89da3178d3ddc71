/*
 * Reads the "filters" object of a method's params into a Searcher::Filters map. Each recognized
 * member goes through one of two small rules and is written under its own field name: one rule
 * takes a single non-empty string, the other takes the string elements of an array.
 */
#include "rpc/search_filters.h"

#include <string>

namespace quillmere_rpc {

Searcher::Filters filter_keys_from_params(const nlohmann::json& params) {
  Searcher::Filters filters;
  if (!params.is_object()) return filters;
  auto given = params.find("filters");
  if (given == params.end() || !given->is_object()) return filters;

  auto one_string = [&](const char* member, const char* field) {
    auto it = given->find(member);
    if (it != given->end() && it->is_string() && !it->get_ref<const std::string&>().empty())
      filters[field].push_back(it->get<std::string>());
  };
  auto string_elements = [&](const char* member, const char* field) {
    auto it = given->find(member);
    if (it == given->end() || !it->is_array()) return;
    std::vector<std::string> values;
    for (const auto& element : *it) {
      if (element.is_string()) values.push_back(element.get<std::string>());
    }
    // Example: "tags": [1, "x", null] gives "tags": ["x"], while "tags": [3] or [] adds no field
    // at all.
    if (!values.empty()) filters[field] = std::move(values);
  };
  one_string("containerId", "collections");
  string_elements("tags", "tags");
  string_elements("authors", "creators");
  one_string("titleContains", "title");
  return filters;
}

}  // namespace quillmere_rpc
