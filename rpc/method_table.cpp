#include "rpc/method_table.h"

#include "rpc/browse.h"
#include "rpc/domain_error.h"
#include "rpc/group_push.h"
#include "rpc/health.h"
#include "rpc/index_control.h"
#include "rpc/source_list.h"

namespace quillmere_rpc {

// Filled in the plug-in's order of the methods. Methods whose handlers are
// not built yet are listed as comments at their place; each is added there,
// as one line, by the change that builds its handler. Until then the name is
// an unknown method.
const MethodTable& handlers() {
  static const MethodTable table = [] {
    MethodTable t;
    t["health"] = rpc_health;
    t["listSources"] = rpc_list_sources;
    //   "getItem"              rpc_get_item
    //   "getAnnotations"       rpc_get_annotations
    //   "getNotes"             rpc_get_notes
    //   "getStandaloneNote"    rpc_get_standalone_note
    //   "getContent"           rpc_get_content
    t["listCollections"] = rpc_list_collections;
    t["listCollectionItems"] = rpc_list_collection_items;
    t["listTags"] = rpc_list_tags;
    t["listSavedSearches"] = rpc_list_saved_searches;
    t["listStandaloneNotes"] = rpc_list_standalone_notes;
    //   "getCitation"          rpc_get_citation
    t["getStats"] = rpc_get_stats;
    //   "search"               rpc_search
    //   "searchPassages"       rpc_search_passages
    //   "batchSearchPassages"  rpc_batch_search_passages
    //   "grep"                 rpc_grep
    t["buildIndex"] = rpc_build_index;
    t["updateIndex"] = rpc_update_index;
    t["indexGroupData"] = rpc_index_group_data_push;
    t["syncGroupIndex"] = rpc_sync_group_index;
    t["deleteGroupIndex"] = rpc_delete_group_index;
    t["indexStatus"] = rpc_index_status;
    return t;
  }();
  return table;
}

nlohmann::json dispatch(const std::string& method, const nlohmann::json& params) {
  const MethodTable& table = handlers();
  auto it = table.find(method);
  if (it == table.end()) throw DomainError("method_not_found", "unknown method \"" + method + "\"");
  return it->second(params);
}

}  // namespace quillmere_rpc
