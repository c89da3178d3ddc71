#pragma once
// "getCitation": one item's citation in the layout "format" names.
//
// Params: "source" and "id" as for the item methods, "format" (required:
// exactly "bibtex", "csljson" or "formatted"), "style" (only echoed).
// Result: {"citation": a string, or the CSL-JSON object, "format": as sent,
// "style": the params' "style" when a string, else null}.
//
// The fields come from the item: a group item gives "title" and "date" when
// strings and its authors from "creators" (a string itself, an object's
// "name", else its "lastName"; anything else skipped); a vault note its
// record's "title" and "publishTime"; a library item its record's "title",
// "publishTime", string "creators", "publisher" and "references". The year
// is the first year of the date (0: none).
//
// Checks, in order: the source, the id, "format" (absent or not a string:
// "invalid_params" "params.format (bibtex | csljson | formatted) is
// required"; another text: "invalid_params" "params.format must be bibtex,
// csljson or formatted"), then the item ("item_not_found" as in getItem).

#include <nlohmann/json.hpp>

namespace quillmere_rpc {

nlohmann::json rpc_get_citation(const nlohmann::json& params);

}  // namespace quillmere_rpc
