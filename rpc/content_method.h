#pragma once
// "getContent": an item's text, or a slice of it, in bytes of its UTF-8 form.
//
// Params: "source", "id", "offset" (an integer, read as 64-bit; negative or
// not an integer: 0) and "limit" (an integer, read as 64-bit; 0, negative or
// not an integer: up to the end). Slices never split a character (see
// library/item_text.h): an offset inside one reads from its start, and the
// reply's "offset" says where the slice begins.
//
// Group item: its "noteHtml" as
//   {"createdAt": null, "kind": "note", "nextOffset", "noteType" ("child"
//    with a non-empty "parentKey", else "standalone"), "offset", "parentId"
//    (that "parentKey", else null), "tags", "text", "totalLength"};
//   without a non-empty "noteHtml": "no_attachment" "no readable content for
//   \"<id>\"".
// Vault note or library item: its pages in page order, joined by "\n\n", as
//   {"kind": "document", "nextOffset", "offset", "text", "totalLength"};
//   without pages: "no_attachment" "no indexed text for \"<id>\"" when a
//   record knows the id, else "item_not_found" "unknown item \"<id>\"".
// "nextOffset" is where the rest begins, null when nothing is left.
// A vault note or library item is read once the start-up load of its index
// has ended (it waits for it, as "search" does): before, it has no pages.

#include <nlohmann/json.hpp>

namespace quillmere_rpc {

nlohmann::json rpc_get_content(const nlohmann::json& params);

}  // namespace quillmere_rpc
