#pragma once
// The search filters of "search" and "grep", taken from params "filters":
//   "containerId"   non-empty string  -> "collections": [it]
//   "tags"          array             -> "tags": its string elements
//   "authors"       array             -> "creators": its string elements
//   "titleContains" non-empty string  -> "title": [it]
// A field is present only with at least one value; other members, and a
// "filters" that is absent or not an object, give nothing.

#include <nlohmann/json.hpp>

#include "textindex/searcher.h"

namespace quillmere_rpc {

Searcher::Filters filter_keys_from_params(const nlohmann::json& params);

}  // namespace quillmere_rpc
