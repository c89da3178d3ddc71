#pragma once
// How the item methods find the one item a request names. An item lives in
// one of three kinds of source:
//   group    the group store file's first live item with that key, as the
//            plug-in pushed it (members of any type);
//   vault    the vault's item metadata record of that note;
//   library  the library's item metadata record of that item key.
// Records are written by this service; group items are not, so their members
// are read by type (see item_fields.h).

#include <nlohmann/json.hpp>
#include <string>

#include "rpc/domain_error.h"
#include "rpc/source_ref.h"

namespace quillmere_rpc {

// The "source" (not "all") and the required non-empty string "id" of a
// request, checked in that order.
struct ItemRequest {
  SourceRef source;
  std::string id;
};
ItemRequest read_item_request(const nlohmann::json& params);

// The id (or a source name) as a JSON string, for error texts: a NUL or a
// line break in it must neither cut the message short nor break the line it
// is logged on.
std::string quoted_id(const std::string& id);

// DomainError "item_not_found": unknown item "<id>" in "<source name>", both
// quoted by quoted_id.
DomainError unknown_item_in(const std::string& id, const std::string& sourceName);
// DomainError "item_not_found": unknown item "<id>".
DomainError unknown_item(const std::string& id);

// The live group item, or unknown_item_in.
nlohmann::json require_group_item(const ItemRequest& request);
// The vault record, or unknown_item_in.
nlohmann::json require_vault_record(const ItemRequest& request);
// The library record, or unknown_item.
nlohmann::json require_library_record(const ItemRequest& request);

}  // namespace quillmere_rpc
