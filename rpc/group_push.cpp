#include "rpc/group_push.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ingest/group_item.h"
#include "library/group_store.h"
#include "rpc/domain_error.h"
#include "rpc/index_change.h"
#include "rpc/params.h"
#include "rpc/source_ref.h"
#include "textindex/global_indexes.h"

namespace quillmere_rpc {
namespace {

using nlohmann::json;

const std::string* key_of(const json& item) {
  if (!item.is_object()) return nullptr;
  auto key = item.find("key");
  return key != item.end() && key->is_string() ? &key->get_ref<const std::string&>() : nullptr;
}

bool marked_deleted(const json& item) {
  auto deleted = item.find("deleted");
  return deleted != item.end() && deleted->is_boolean() && deleted->get<bool>();
}

}  // namespace

GroupPushMerge merge_group_push(const json& stored, const json& pushed) {
  // std::string_view orders by unsigned bytes: the store's key order. The
  // map points into stored and pushed, which outlive it.
  std::map<std::string_view, const json*> merged;
  GroupPushMerge result;
  if (stored.is_array()) {
    for (const auto& item : stored) {
      if (const std::string* key = key_of(item)) merged.insert_or_assign(*key, &item);
    }
  }
  if (pushed.is_array()) {
    for (const auto& item : pushed) {
      const std::string* key = key_of(item);
      if (key == nullptr) continue;
      if (marked_deleted(item)) {
        merged.erase(*key);
        ++result.deleted;
        continue;
      }
      merged.insert_or_assign(*key, &item);
      result.live.push_back(&item);
    }
  }
  result.items.reserve(merged.size());
  for (const auto& [key, item] : merged) result.items.push_back(item);
  return result;
}

json rpc_index_group_data(const json& params, bool sync) {
  const SourceRef source = resolve_source(params, false);
  if (!source.is_group)
    throw DomainError("invalid_params", "indexGroupData/syncGroupIndex apply to zotero-group sources only");
  auto items = params.find("items");
  if (items == params.end() || !items->is_array())
    throw DomainError("invalid_params", "params.items (array) is required");
  check_list_cap(params, "items", kMaxItemsPerCall);

  int64_t indexed = 0;
  int64_t deleted = 0;
  std::vector<const json*> live;
  // Indexed only once the merged store is known to fit its bound: a refused
  // push leaves neither the store nor the index changed.
  const auto merge = [&](const json& stored) {
    GroupPushMerge merged = merge_group_push(stored, *items);
    deleted = merged.deleted;
    live = std::move(merged.live);
    return std::move(merged.items);
  };
  bool indexing = false;
  const auto indexLive = [&] {
    indexing = true;
    for (const json* item : live)
      if (quillmere_index_group_item(*item, source.name) == 1) ++indexed;
  };
  try {
    update_group_item_refs(source.name, merge, indexLive);
  } catch (const GroupStoreFullError& e) {
    // Refused before anything was indexed or written: the client's own
    // request is too large for the store, nothing went wrong here.
    throw DomainError("store_full", e.what());
  } catch (...) {
    // Items indexed before the failure are in the index: the cache must
    // not hide them, and they are written like a whole push's. The push's
    // own failure is what the client hears.
    if (indexing) {
      try {
        publish_library_change_durably(mydocs_text_index());
      } catch (...) {
      }
    }
    throw;
  }
  // Nothing else writes these pages soon (the flusher's turn may be minutes
  // away) and nothing pushes them again: the answer waits for the write.
  publish_library_change_durably(mydocs_text_index());
  json result = {{"indexed", indexed}};
  if (sync) result["deleted"] = deleted;
  return result;
}

json rpc_index_group_data_push(const json& params) { return rpc_index_group_data(params, false); }
json rpc_sync_group_index(const json& params) { return rpc_index_group_data(params, true); }

}  // namespace quillmere_rpc
