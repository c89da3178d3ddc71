/*
 * Answers the citation request. It reads the item request and then the format, fetches the item
 * from its kind of source, maps it to CitationFields, and builds the citation in the requested
 * format. The reply echoes the format and the caller's "style".
 */
#include "rpc/citation_method.h"

#include <string>

#include "library/citation.h"
#include "rpc/item_fields.h"
#include "rpc/item_lookup.h"
#include "rpc/result_shapes.h"

namespace quillmere_rpc {
namespace {

std::string read_format(const nlohmann::json& params) {
  auto format = params.find("format");
  if (format == params.end() || !format->is_string())
    throw DomainError("invalid_params", "params.format (bibtex | csljson | formatted) is required");
  const std::string& text = format->get_ref<const std::string&>();
  // The match is exact and case-sensitive, so "BibTeX" is refused.
  if (text != "bibtex" && text != "csljson" && text != "formatted")
    throw DomainError("invalid_params", "params.format must be bibtex, csljson or formatted");
  return text;
}

velq::CitationFields group_fields(const nlohmann::json& item) {
  velq::CitationFields fields;
  fields.title = string_or_empty(item, "title");
  fields.year = year_of(string_or_empty(item, "date"));
  // A string creator is taken as it is; an object gives its "name", else its "lastName"; any other
  // shape adds no author.
  for (const auto& creator : array_or_empty(item, "creators")) {
    if (creator.is_string()) {
      fields.authors.push_back(creator.get<std::string>());
    } else if (creator.is_object()) {
      auto name = creator.find("name");
      auto last = creator.find("lastName");
      if (name != creator.end() && name->is_string())
        fields.authors.push_back(name->get<std::string>());
      else if (last != creator.end() && last->is_string())
        fields.authors.push_back(last->get<std::string>());
    }
  }
  return fields;
}

// Vault notes carry no authors, publisher or references.
velq::CitationFields record_fields(const nlohmann::json& record, bool vault) {
  velq::CitationFields fields;
  fields.title = record_string(record, "title");
  fields.year = year_of(record_string(record, "publishTime"));
  // A vault note returns with only title and year filled.
  if (vault) return fields;
  for (const auto& creator : record_array(record, "creators"))
    if (creator.is_string()) fields.authors.push_back(creator.get<std::string>());
  fields.publisher = record_string(record, "publisher");
  fields.references = record_string(record, "references");
  return fields;
}

}  // namespace

nlohmann::json rpc_get_citation(const nlohmann::json& params) {
  const ItemRequest request = read_item_request(params);
  // The item request is read first, so its errors come before a format error.
  const std::string format = read_format(params);

  velq::CitationFields fields;
  if (request.source.is_group)
    fields = group_fields(require_group_item(request));
  else if (request.source.vaultlike)
    fields = record_fields(require_vault_record(request), true);
  else
    fields = record_fields(require_library_record(request), false);

  nlohmann::json citation;
  // Only bibtex and csljson receive the item id; the formatted citation is built from the fields
  // alone.
  if (format == "bibtex")
    citation = velq::bibtex_citation(request.id, fields);
  else if (format == "csljson")
    citation = velq::csljson_citation(request.id, fields);
  else
    citation = velq::formatted_citation(fields);
  // "style" is echoed, null when not a string, and is not used to build the citation.
  return {{"citation", std::move(citation)}, {"format", format}, {"style", string_or_null(params, "style")}};
}

}  // namespace quillmere_rpc
