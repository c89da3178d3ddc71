/*
 * Implements the browse RPC methods. Each resolves its source, waits for that source's load when
 * it has one, reads the whole record set through Records, and passes it with its RecordSet kind to
 * the browse_records helpers. rpc_get_stats instead asks each kind's own counters.
 */
#include "rpc/browse.h"

#include <memory>
#include <string>

#include "library/group_store.h"
#include "library/item_metadata_records.h"
#include "library/obsidian_vault.h"
#include "library/start_up_load.h"
#include "rpc/browse_records.h"
#include "rpc/params.h"
#include "rpc/source_ref.h"
#include "textindex/global_indexes.h"

namespace quillmere_rpc {
namespace {

using nlohmann::json;

RecordSet kind_of(const SourceRef& source) {
  if (source.is_group) return RecordSet::kGroup;
  // A source that is not a group splits on vaultlike: vault-like ones read as vault records, the
  // rest as the library.
  return source.vaultlike ? RecordSet::kVault : RecordSet::kLibrary;
}

// Group items come from their store file, which has no start-up load; the
// library and the vault are read from indexes that start empty until their
// load ends.
void wait_for_load_of(const SourceRef& source) {
  if (!source.is_group) velq::wait_for_source_load(source.name);
}

// The source's records, held for as long as the holder lives: a group's are
// its store's cached reading, shared and never copied.
class Records {
 public:
  // The wait comes before any read, since the indexes are empty until their load ends.
  explicit Records(const SourceRef& source) {
    wait_for_load_of(source);
    switch (kind_of(source)) {
      case RecordSet::kGroup:
        group_ = group_store_view(source.name);
        return;
      case RecordSet::kVault:
        // A vault-like source reads the records collected for "obsidian", whatever its own name.
        own_ = quillmere_collect_metas_source("obsidian");
        return;
      case RecordSet::kLibrary:
        own_ = quillmere_collect_metas(false);
        return;
    }
  }
  // Callers use the reference within one full expression, as in Records(source).get(), so the
  // temporary holder outlives it.
  const json& get() const { return group_ ? group_->items() : own_; }

 private:
  // Set only for a group; own_ then stays a JSON null.
  std::shared_ptr<const GroupStoreView> group_;
  json own_;
};

}  // namespace

json rpc_list_collections(const json& params) {
  const SourceRef source = resolve_source(params, false);
  auto parent = params.find("parentId");
  // The source is still resolved first, so a bad source fails even when the answer is empty.
  if (parent != params.end() && parent->is_string() && !parent->get_ref<const std::string&>().empty())
    return {{"collections", json::array()}};
  return {{"collections", collection_entries(Records(source).get(), kind_of(source))}};
}

json rpc_list_collection_items(const json& params) {
  const SourceRef source = resolve_source(params, false);
  const std::string containerId = require_string(params, "containerId");
  return {{"items", collection_items(Records(source).get(), kind_of(source), containerId)}};
}

json rpc_list_tags(const json& params) {
  const SourceRef source = resolve_source(params, false);
  return {{"tags", tag_entries(Records(source).get(), kind_of(source))}};
}

json rpc_get_stats(const json& params) {
  const SourceRef source = resolve_source(params, false);
  wait_for_load_of(source);
  // indexSizeBytes is null for every source.
  json stats = {{"source", source.name}, {"indexSizeBytes", nullptr}};
  RecordCounts counts;
  if (source.is_group) {
    counts = group_item_counts(group_store_view(source.name)->items());
    stats["indexDocs"] = nullptr;
  } else if (source.vaultlike) {
    // Only items is set for the vault; annotations and notes keep their default 0.
    counts.items = static_cast<int64_t>(quillmere_obsidian_note_count());
    stats["indexDocs"] = quillmere_obsidian_page_count();
  } else {
    counts = library_record_counts(quillmere_collect_metas(false));
    stats["indexDocs"] = get_total_docs();
  }
  stats["items"] = counts.items;
  stats["annotations"] = counts.annotations;
  stats["notes"] = counts.notes;
  return stats;
}

// Neither list is kept, so both answer empty whatever params hold.
json rpc_list_saved_searches(const json&) { return {{"searches", json::array()}}; }
json rpc_list_standalone_notes(const json&) { return {{"notes", json::array()}}; }

}  // namespace quillmere_rpc
