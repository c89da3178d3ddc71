/*
 * Turns a request's params into a source and an id, and turns a missing item of each source kind
 * into an "item_not_found" DomainError. The require_ functions look the id up in the group store
 * or in one of the two metadata caches. They throw when that lookup gives null, so their callers
 * only ever hold an existing item.
 */
#include "rpc/item_lookup.h"

#include "common/json_util.h"
#include "library/group_store.h"
#include "rpc/meta_cache.h"
#include "rpc/params.h"

namespace quillmere_rpc {

ItemRequest read_item_request(const nlohmann::json& params) {
  ItemRequest request;
  request.source = resolve_source(params, false);
  // This check runs after the source check, so a request that is wrong in both ways reports the
  // source first.
  request.id = require_string(params, "id");
  return request;
}

std::string quoted_id(const std::string& id) { return velq::dump_json(nlohmann::json(id)); }

DomainError unknown_item_in(const std::string& id, const std::string& sourceName) {
  // Both the id and the source name go through quoted_id, so each appears as a JSON string with
  // its quotes.
  return DomainError("item_not_found", "unknown item " + quoted_id(id) + " in " + quoted_id(sourceName));
}

DomainError unknown_item(const std::string& id) {
  return DomainError("item_not_found", "unknown item " + quoted_id(id));
}

nlohmann::json require_group_item(const ItemRequest& request) {
  nlohmann::json item = group_item_by_key(request.source.name, request.id);
  if (item.is_null()) throw unknown_item_in(request.id, request.source.name);
  return item;
}

nlohmann::json require_vault_record(const ItemRequest& request) {
  nlohmann::json record = source_meta_by_key(request.source.name, request.id);
  if (record.is_null()) throw unknown_item_in(request.id, request.source.name);
  return record;
}

nlohmann::json require_library_record(const ItemRequest& request) {
  nlohmann::json record = meta_by_key(request.id);
  // The library cache is keyed by the item key alone, so this message names no source.
  if (record.is_null()) throw unknown_item(request.id);
  return record;
}

}  // namespace quillmere_rpc
