#include "rpc/method_table.h"

#include "rpc/citation_method.h"
#include "rpc/content_method.h"
#include "rpc/domain_error.h"
#include "rpc/grep_method.h"
#include "rpc/health.h"
#include "rpc/item_method.h"
#include "rpc/note_methods.h"
#include "rpc/search_methods.h"

namespace quillmere_rpc {

// Filled in the plug-in's order of the methods. Methods whose handlers are
// not built yet are listed as comments at their place; each is added there,
// as one line, by the change that builds its handler. Until then the name is
// an unknown method.
const MethodTable& handlers() {
  static const MethodTable table = [] {
    MethodTable t;
    t["health"] = rpc_health;
    //   "listSources"          rpc_list_sources
    t["getItem"] = rpc_get_item;
    t["getAnnotations"] = rpc_get_annotations;
    t["getNotes"] = rpc_get_notes;
    t["getStandaloneNote"] = rpc_get_standalone_note;
    t["getContent"] = rpc_get_content;
    //   "listCollections"      rpc_list_collections
    //   "listCollectionItems"  rpc_list_collection_items
    //   "listTags"             rpc_list_tags
    //   "listSavedSearches"    rpc_list_saved_searches
    //   "listStandaloneNotes"  rpc_list_standalone_notes
    t["getCitation"] = rpc_get_citation;
    //   "getStats"             rpc_get_stats
    t["search"] = rpc_search;
    t["searchPassages"] = rpc_search_passages;
    t["batchSearchPassages"] = rpc_batch_search_passages;
    t["grep"] = rpc_grep;
    //   "buildIndex"           rpc_build_index
    //   "updateIndex"          rpc_update_index
    //   "indexGroupData"       rpc_index_group_data, sync false
    //   "syncGroupIndex"       rpc_index_group_data, sync true
    //   "deleteGroupIndex"     rpc_delete_group_index
    //   "indexStatus"          rpc_index_status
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
