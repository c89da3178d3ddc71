#pragma once
// The browse methods: a source's collections (for the vault: folders), the
// items of one collection, its tags and its counts, and the two lists the
// service keeps none of. Each that reads a source resolves "source" first,
// with "all" refused, and reads the source's whole record set anew (the
// item metadata caches are for lookups by key, not for listings). They
// change nothing. Until the start-up load of the source's index has ended
// they wait for it (velq::wait_for_source_load): the index of the load's
// window holds nothing yet.

#include <nlohmann/json.hpp>

namespace quillmere_rpc {

// {"collections": [...]} (browse_records.h); [] when "parentId" is a
// non-empty string, since collections have no children.
nlohmann::json rpc_list_collections(const nlohmann::json& params);
// {"items": [...]} of the collection "containerId" (a required string).
nlohmann::json rpc_list_collection_items(const nlohmann::json& params);
// {"tags": [...]}.
nlohmann::json rpc_list_tags(const nlohmann::json& params);
// {"annotations", "indexDocs", "indexSizeBytes": null, "items", "notes",
//  "source"}:
//   library  record counts, indexDocs = documents in the library indexes;
//   vault    items = notes, annotations = notes = 0, indexDocs = the vault
//            index's file count;
//   group    counts of its live stored items, indexDocs = null.
nlohmann::json rpc_get_stats(const nlohmann::json& params);
// {"searches": []} and {"notes": []}; no parameter is read.
nlohmann::json rpc_list_saved_searches(const nlohmann::json& params);
nlohmann::json rpc_list_standalone_notes(const nlohmann::json& params);

}  // namespace quillmere_rpc
