/*
 * Runs the ranked search methods over the library, the vault and the group stores. Each method
 * resolves the source first, then checks its other parameters, then reads index hits or passages
 * and shapes them into JSON. rpc_search turns hits into result items through result_item, which
 * prefers the cached metadata record to the hit's own fields. The passage methods send a group
 * item to a whole-text match and any other item to item_passages, whose null answer marks an
 * unknown id.
 */
#include "rpc/search_methods.h"

#include <cmath>
#include <memory>
#include <string>
#include <utility>

#include "common/json_params.h"
#include "common/literal_search.h"
#include "library/cross_source_search.h"
#include "library/group_store.h"
#include "library/library_search.h"
#include "library/passage_search.h"
#include "library/start_up_load.h"
#include "rpc/domain_error.h"
#include "rpc/item_lookup.h"
#include "rpc/meta_cache.h"
#include "rpc/params.h"
#include "rpc/result_shapes.h"
#include "rpc/search_filters.h"
#include "rpc/source_ref.h"

namespace quillmere_rpc {
namespace {

using nlohmann::json;

constexpr double kSearchMinShouldMatch = 0.5;
// Example: the fourth result gets 0.85 cubed, 0.614125, which result_item rounds to 0.6141.
constexpr double kRelevanceDecay = 0.85;

// Checks presence, type and length only; the elements are not looked at here, and
// rpc_batch_search_passages later skips ids that are not strings.
void require_non_empty_array(const json& params, const char* name) {
  auto it = params.find(name);
  if (it == params.end() || !it->is_array() || it->empty())
    throw DomainError("invalid_params", std::string("params.") + name + " (non-empty array) is required");
}

// Shared by both passage methods so their bounds stay equal: default 10, from 1 to 20, where
// rpc_search allows up to 50.
int32_t passage_k(const json& params) { return static_cast<int32_t>(velq::int_param(params, "k", 10, 1, 20)); }

// The pointer points into object, so it is valid only while object lives unchanged; an empty
// string counts as present.
const std::string* string_member(const json& object, const char* name) {
  auto it = object.find(name);
  return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

json result_item(const json& hit, const std::string& key, bool libraryHit, double factor) {
  json item = {{"id", key}, {"type", "item"}, {"relevance", std::round(10000.0 * factor) / 10000.0}};
  const std::string* source = string_member(hit, "Source");
  if (source) item["source"] = *source;
  // A hit without "Source" is looked up in the source cache under an empty source name.
  const json record = libraryHit ? meta_by_key(key) : source_meta_by_key(source ? *source : std::string(), key);
  const bool hasRecord = record.is_object();

  const std::string* recordTitle = hasRecord ? string_member(record, "title") : nullptr;
  // An empty record title falls back to the hit's "Title", which is then taken even when it is
  // empty.
  if (recordTitle && !recordTitle->empty()) {
    item["title"] = *recordTitle;
  } else if (const std::string* title = string_member(hit, "Title")) {
    item["title"] = *title;
  }

  auto creators = hasRecord ? record.find("creators") : record.end();
  const std::string* hitCreators = string_member(hit, "Creators");
  // The record's creators array is used only for library hits; otherwise a non-empty "Creators"
  // string becomes a one-element array.
  if (libraryHit && hasRecord && creators != record.end() && creators->is_array() && !creators->empty()) {
    item["authors"] = *creators;
  } else if (hitCreators && !hitCreators->empty()) {
    item["authors"] = json::array({*hitCreators});
  }

  if (libraryHit && hasRecord) {
    const std::string* publishTime = string_member(record, "publishTime");
    json year = year_json(publishTime ? *publishTime : std::string());
    if (!year.is_null()) item["year"] = std::move(year);
  }
  item["itemType"] = libraryHit ? "document" : "note";
  return item;
}

// The group item's text: the first of "noteHtml", "abstractNote" and
// "title" that it holds as a string (an empty one ends the choice too).
std::string group_item_text(const json& item) {
  for (const char* name : {"noteHtml", "abstractNote", "title"}) {
    if (const std::string* text = string_member(item, name)) return *text;
  }
  return {};
}

json group_passages(const json& item, const std::string& query) {
  json passages = json::array();
  if (!item.is_object()) return passages;
  std::string text = group_item_text(item);
  // A group item gives at most one passage, whatever k a call asked for, and none when its chosen
  // text is empty.
  if (text.empty() || velq::find_literal(text, query, 0, false) == velq::LiteralPattern::npos) return passages;
  passages.push_back({{"page", nullptr}, {"score", 1.0}, {"text", std::move(text)}});
  return passages;
}

[[noreturn]] void unknown_doc_id(const std::string& id) {
  throw DomainError("item_not_found", "unknown docId " + quoted_id(id));
}

// The passages of a vault or library item, or null when the item has no
// record.
json item_passages(const SourceRef& source, const std::string& id, const std::string& query, int32_t k) {
  // Null here, not an empty array, lets callers tell an unknown item from one whose passages
  // missed the query.
  if (source.vaultlike) {
    if (source_meta_by_key(source.name, id).is_null()) return json();
    return quillmere_search_passages_source(source.name, id, query, k);
  }
  if (meta_by_key(id).is_null()) return json();
  return quillmere_search_passages(id, query, k, false);
}

}  // namespace

json rpc_search(const json& params) {
  const SourceRef source = resolve_source(params, true);
  require_non_empty_array(params, "targets");
  const std::string queryText = require_string(params, "query");
  const auto k = static_cast<int32_t>(velq::int_param(params, "k", 10, 1, 50));
  Searcher::Filters filters = filter_keys_from_params(params);
  // Searched before the load ends, the source would hold nothing.
  velq::wait_for_source_load(source.name);

  json hits;
  if (source.is_group) {
    // A group is searched as the library restricted to the group's live keys; with no live key the
    // answer is empty at once.
    std::vector<std::string> keys = live_group_keys(source.name);
    if (keys.empty()) return {{"results", json::array()}};
    filters["key"] = std::move(keys);
  }
  if (source.vaultlike || source.all) {
    hits = quillmere_search_docs(source.name, queryText, k, kSearchMinShouldMatch, filters);
  } else {
    hits = search_all_fields(queryText, false, k, {}, kSearchMinShouldMatch, filters);
  }

  json results = json::array();
  double factor = 1.0;
  // factor advances only for hits that become results, so a skipped hit (not an object, or without
  // a string "Key") takes no rank.
  for (const auto& hit : hits) {
    if (!hit.is_object()) continue;
    const std::string* key = string_member(hit, "Key");
    if (key == nullptr) continue;
    const std::string* hitSource = string_member(hit, "Source");
    // Library metadata applies to every hit of the library or a group, to hits of "all" whose
    // Source is "zotero", and never to vault hits.
    const bool libraryHit = (!source.vaultlike && !source.all) || (source.all && hitSource && *hitSource == "zotero");
    results.push_back(result_item(hit, *key, libraryHit, factor));
    factor *= kRelevanceDecay;
  }
  return {{"results", std::move(results)}};
}

json rpc_search_passages(const json& params) {
  // false: the passage methods refuse "all" and an absent source.
  const SourceRef source = resolve_source(params, false);
  const std::string id = require_string(params, "docId");
  const std::string query = require_string(params, "query");
  const int32_t k = passage_k(params);

  if (source.is_group) {
    json item = group_item_by_key(source.name, id);
    // Unlike the message for other sources, this one also names the group source.
    if (item.is_null())
      throw DomainError("item_not_found", "unknown docId " + quoted_id(id) + " in " + quoted_id(source.name));
    return {{"passages", group_passages(item, query)}};
  }
  json passages = item_passages(source, id, query, k);
  if (passages.is_null()) unknown_doc_id(id);
  return {{"passages", std::move(passages)}};
}

json rpc_batch_search_passages(const json& params) {
  const SourceRef source = resolve_source(params, false);
  // Checked before the cap, the query and k, so an empty or missing list fails first.
  require_non_empty_array(params, "docIds");
  // Each id runs a passage search: the number a call may name is capped.
  check_list_cap(params, "docIds", kMaxIdsPerCall);
  const std::string query = require_string(params, "query");
  const int32_t k = passage_k(params);

  // One reading of a group's store serves every id of the call.
  const std::shared_ptr<const GroupStoreView> group = source.is_group ? group_store_view(source.name) : nullptr;
  json docs = json::array();
  for (const auto& element : params.at("docIds")) {
    // Non-string elements are skipped silently, and a repeated id gives a repeated entry.
    if (!element.is_string()) continue;
    const std::string id = element.get<std::string>();
    if (group) {
      const json* item = group->live_item(id);
      // A group id unknown to the store still gets an entry, with no passages.
      docs.push_back({{"docId", id}, {"passages", item != nullptr ? group_passages(*item, query) : json::array()}});
      continue;
    }
    json passages = item_passages(source, id, query, k);
    // For other sources an unknown id leaves no entry at all.
    if (!passages.is_null()) docs.push_back({{"docId", id}, {"passages", std::move(passages)}});
  }
  return {{"docs", std::move(docs)}};
}

}  // namespace quillmere_rpc
