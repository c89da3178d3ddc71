/*
 * Builds item metadata records as JSON from an index. item_metadata_record copies a DocumentMeta's
 * fields into one object; quillmere_collect_metas_on walks an index's pages and keeps one record
 * per distinct non-empty key. The two wrappers pick the index, and the source wrapper also
 * unmunges the vault's tags and collections.
 */
#include "library/item_metadata_records.h"

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "ingest/obsidian_note.h"
#include "library/page_walk.h"
#include "library/source_index.h"
#include "textindex/inverted_index.h"

namespace velq {

nlohmann::json item_metadata_record(const DocumentMeta& meta) {
  return {{"abstract", meta.abstract},       {"annotation", meta.annotation},
          {"collections", meta.collections}, {"creators", meta.creators},
          {"fileName", meta.fileName},       {"key", meta.key},
          {"keywords", meta.keywords},       {"notes", meta.notes},
          {"publishTime", meta.publishTime}, {"publisher", meta.publisher},
          {"references", meta.references},   {"tags", meta.tags},
          {"title", meta.title},             {"totalPages", meta.totalPages}};
}

}  // namespace velq

nlohmann::json quillmere_collect_metas_on(const InvertedIndex& index) {
  nlohmann::json records = nlohmann::json::array();
  std::unordered_set<std::string> seen;
  // Consecutive pages that share one meta pointer are skipped without a set lookup; the seen set
  // still catches a key met again under another meta, such as a second file of the same item.
  const DocumentMeta* previous = nullptr;  // the pages of one file share one meta
  velq::walk_pages(index, [&](int32_t, const Document&, const DocumentMeta* meta) {
    if (meta == nullptr || meta == previous) return;
    previous = meta;
    // insert reports false for a key already recorded, so only the first meta met for each key
    // gives a record.
    if (meta->key.empty() || !seen.insert(meta->key).second) return;
    records.push_back(velq::item_metadata_record(*meta));
  });
  return records;
}

nlohmann::json quillmere_collect_metas(bool isPrivate) {
  return quillmere_collect_metas_on(*velq::library_index(isPrivate));
}

nlohmann::json quillmere_collect_metas_source(const std::string& source) {
  velq::IndexHandle index = velq::index_for_source(source);
  // A source with no index gives [] rather than failing.
  if (!index) return nlohmann::json::array();
  nlohmann::json records = quillmere_collect_metas_on(*index);
  if (source != "obsidian") return records;
  for (auto& record : records) {
    for (const char* field : {"tags", "collections"}) {
      for (auto& item : record[field]) {
        // Each string is replaced in place inside the returned records; entries that are not
        // strings are left unchanged.
        if (item.is_string()) item = obsidian_unmunge_text(item.get_ref<const std::string&>());
      }
    }
  }
  return records;
}
