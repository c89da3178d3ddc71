#pragma once
// The notes and annotations of one item, and standalone notes.
//
// "getNotes" -> {"notes": [{"dateAdded": null, "html", "id", "tags": [],
//   "text"}]}, "html" and "text" the same note text. A library item gives
//   one note per non-empty string of its record's "notes", with the id
//   "<item id>::note:<position>" (positions count every element, so skipped
//   ones leave gaps); a group item gives its non-empty "noteHtml" as
//   "<item id>::note:0"; a vault note has none (its id is not looked up).
// "getAnnotations" -> {"annotations": [{"color", "comment", "id", "page",
//   "text", "type": "highlight"}]}, the id "<item id>::annotation". A library
//   item gives its record's non-empty "annotation" (the rest null); a group
//   item gives its "annotation" object when that has a non-empty string
//   "text" ("comment" and "color" when strings, "page" when an integer, else
//   null); a vault note has none (its id is not looked up).
// "getStandaloneNote": standalone notes are indexed in no source, so once
//   the params pass it fails with "item_not_found" "standalone notes are not
//   indexed by this core".

#include <nlohmann/json.hpp>

namespace quillmere_rpc {

nlohmann::json rpc_get_notes(const nlohmann::json& params);
nlohmann::json rpc_get_annotations(const nlohmann::json& params);
nlohmann::json rpc_get_standalone_note(const nlohmann::json& params);

}  // namespace quillmere_rpc
