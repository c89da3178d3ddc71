#pragma once
// "getItem": the bibliographic fields of one item, in one shape for every
// kind of source:
//   {"abstractNote", "collections", "creators", "date", "doi": null, "extra",
//    "id", "itemType", "tags", "title", "url": null, "year"}
// Group items give their pushed members ("itemType" defaulting to
// "document", "extra" {}); vault notes are "note"s without creators, with
// "extra" {"fileName", "totalPages"}; library items are "document"s whose
// creators become {"creatorType": "author", "name"} objects, with "extra"
// {"fileName", "publisher", "references", "totalPages"}.
// Fails with "item_not_found" for an unknown id.

#include <nlohmann/json.hpp>

namespace quillmere_rpc {

nlohmann::json rpc_get_item(const nlohmann::json& params);

}  // namespace quillmere_rpc
