#pragma once
// The ranked search methods:
//   "search"               items of one source, or of all ("all", the
//                          default), for a query:
//                          {"results": [{"authors"?, "id", "itemType",
//                          "relevance", "source"?, "title"?, "type": "item",
//                          "year"?}]}, relevance 1, 0.85, 0.7225, ...
//   "searchPassages"       the best passages of one item:
//                          {"passages": [{"page", "score", "text"}]}
//   "batchSearchPassages"  the same for a list of items:
//                          {"docs": [{"docId", "passages"}]}
// The source is resolved first; the passage methods refuse "all". A group
// item's passage is its whole text ({"page": null, "score": 1.0}) when that
// holds the query, ignoring ASCII case.
//
// Until the start-up load of the indexes a source reads has ended, each
// waits for it (velq::wait_for_source_load; the passage methods through the
// item lookup of their ids), and answers "index_loading" when the wait runs
// out: never an empty answer from the index of the load's window.

#include <nlohmann/json.hpp>

namespace quillmere_rpc {

nlohmann::json rpc_search(const nlohmann::json& params);
nlohmann::json rpc_search_passages(const nlohmann::json& params);
nlohmann::json rpc_batch_search_passages(const nlohmann::json& params);

}  // namespace quillmere_rpc
