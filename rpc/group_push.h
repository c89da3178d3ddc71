#pragma once
// "indexGroupData" and "syncGroupIndex": the plug-in pushes a group
// library's items; they are merged into the group's store file and every new
// live item is indexed into the library index once.
//
// Merging: the stored items that are objects with a string "key" (a later
// one replacing an earlier one of the same key), then the pushed items in
// order. A pushed item with "deleted": true removes its key and is counted
// as deleted (also when it was never stored); any other pushed object with a
// string "key" replaces the stored item of its key and is handed to the
// indexer. Elements that are no object or have no string "key" are passed
// over. Stored items the push leaves out stay. The result holds the merged
// items in ascending byte order of their keys.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

#include "library/group_store.h"

namespace quillmere_rpc {

// What a push does to the stored items.
struct GroupPushMerge {
  // The items to store: pointers into the stored and the pushed array, not
  // copies, so that a push refused at the store's bound copies nothing.
  GroupItemRefs items;
  // The pushed items to hand to the indexer, in push order (pointers into
  // the pushed array).
  std::vector<const nlohmann::json*> live;
  int64_t deleted = 0;  // pushed items marked deleted
};

GroupPushMerge merge_group_push(const nlohmann::json& stored, const nlohmann::json& pushed);

// Resolves "source" (a group source only, else "invalid_params"
// "indexGroupData/syncGroupIndex apply to zotero-group sources only"),
// requires "items" as an array (else "invalid_params" "params.items (array)
// is required"), merges under the group's store lock, refuses a result past
// the store's size bound before anything is indexed or written ("store_full",
// the message naming the bound's setting and both sizes), indexes the
// live pushed items, writes the store file, writes the library index durably
// (a failed write is an error: the items stay stored and searchable, and a
// push of them again retries the write) and drops the library metadata
// cache. Returns {"indexed": n}, and for sync also "deleted": the deleted
// count.
nlohmann::json rpc_index_group_data(const nlohmann::json& params, bool sync);
// The table's two entries: sync false and true.
nlohmann::json rpc_index_group_data_push(const nlohmann::json& params);
nlohmann::json rpc_sync_group_index(const nlohmann::json& params);

}  // namespace quillmere_rpc
