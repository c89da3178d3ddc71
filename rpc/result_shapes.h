#pragma once
// Converters that shape method results: the year of a date text, creators as
// objects, and the summary item of a listing.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

namespace quillmere_rpc {

// The first window of four ASCII digits (start positions in order, windows
// overlapping, so also inside a longer run) whose value is 1000 to 3000;
// 0 when there is none.
int32_t year_of(std::string_view text);
// year_of as a JSON integer, or null for 0.
nlohmann::json year_json(std::string_view text);

// An array's string elements as {"creatorType": "author", "name": s}, its
// object elements as they are, other elements dropped; [] for a non-array.
nlohmann::json creators_as_objects(const nlohmann::json& creators);

// {"authors": the record's "creators" ([] when absent), "id": its "key",
//  "itemType": "document", "relevance": score rounded to four decimals
//  (halves away from zero), "title": its "title" ("" when absent),
//  "type": "item", "year": year_json of its "publishTime" (left out when
//  null)}. A "publishTime" that is not a string is the caller's type error.
nlohmann::json summary_from_meta(const nlohmann::json& record, double score);

}  // namespace quillmere_rpc
