/*
 * Maps each RPC method name to its handler function and runs the one that a request names. The
 * table is a function-local static, so C++ builds it exactly once, in a thread-safe way, on the
 * first call. Afterwards it is only read, so concurrent dispatches share it without a lock.
 * Handlers take the params object and return the result JSON, and their exceptions reach the
 * caller of dispatch.
 */
#include "rpc/method_table.h"

#include "rpc/browse.h"
#include "rpc/citation_method.h"
#include "rpc/content_method.h"
#include "rpc/domain_error.h"
#include "rpc/grep_method.h"
#include "rpc/group_push.h"
#include "rpc/health.h"
#include "rpc/index_control.h"
#include "rpc/item_method.h"
#include "rpc/note_methods.h"
#include "rpc/search_methods.h"
#include "rpc/source_list.h"

namespace quillmere_rpc {

// Filled in the plug-in's order of the methods; any other name is an unknown
// method.
const MethodTable& handlers() {
  // The lambda runs once at the first call; every later call returns the same map.
  static const MethodTable table = [] {
    MethodTable t;
    t["health"] = rpc_health;
    t["listSources"] = rpc_list_sources;
    t["getItem"] = rpc_get_item;
    t["getAnnotations"] = rpc_get_annotations;
    t["getNotes"] = rpc_get_notes;
    t["getStandaloneNote"] = rpc_get_standalone_note;
    t["getContent"] = rpc_get_content;
    t["listCollections"] = rpc_list_collections;
    t["listCollectionItems"] = rpc_list_collection_items;
    t["listTags"] = rpc_list_tags;
    t["listSavedSearches"] = rpc_list_saved_searches;
    t["listStandaloneNotes"] = rpc_list_standalone_notes;
    t["getCitation"] = rpc_get_citation;
    t["getStats"] = rpc_get_stats;
    t["search"] = rpc_search;
    t["searchPassages"] = rpc_search_passages;
    t["batchSearchPassages"] = rpc_batch_search_passages;
    t["grep"] = rpc_grep;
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
  // The lookup is exact, so "GetItem" does not find "getItem".
  if (it == table.end()) throw DomainError("method_not_found", "unknown method \"" + method + "\"");
  // Whatever the handler throws propagates unchanged to the endpoint, which turns it into an error
  // reply.
  return it->second(params);
}

}  // namespace quillmere_rpc
