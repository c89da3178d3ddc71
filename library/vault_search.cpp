/*
 * Turns the vault index's ranked pages into JSON note entries. vault_search_entries asks a
 * Searcher for twice k pages and walks them in rank order, keeping a note only at its first page,
 * so each entry sits at the rank of its note's best page. vault_entry builds each entry from that
 * page's metadata, with unmunged and joined_creators shaping its lists.
 */
#include "library/vault_search.h"

#include <algorithm>
#include <limits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ingest/obsidian_note.h"
#include "textindex/inverted_index.h"

namespace {

nlohmann::json unmunged(const std::vector<std::string>& items) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& item : items) out.push_back(obsidian_unmunge_text(item));
  return out;
}

// Each creator after one space, except while the text is still empty: a
// leading empty name leaves no space behind.
std::string joined_creators(const std::vector<std::string>& creators) {
  std::string out;
  for (const auto& creator : creators) {
    if (!out.empty()) out.push_back(' ');
    out += creator;
  }
  return out;
}

nlohmann::json vault_entry(const DocumentMeta& meta, int32_t documentId) {
  return {{"Collections", unmunged(meta.collections)},
          {"Creators", joined_creators(meta.creators)},
          {"DocumentId", documentId},
          {"Key", meta.key},
          {"PublishTime", meta.publishTime},
          {"Source", "obsidian"},
          {"Tags", unmunged(meta.tags)},
          {"Title", meta.title},
          {"fileName", meta.fileName},
          {"totalPages", meta.totalPages}};
}

}  // namespace

nlohmann::json vault_search_entries(const InvertedIndex& index, const std::string& query, int32_t k,
                                    double minShouldMatch, const Searcher::Filters& filters) {
  nlohmann::json entries = nlohmann::json::array();
  if (k <= 0) return entries;
  // Computed in 64 bits so that 2 x k cannot overflow int32. k 10 asks for 20 pages, and a k near
  // INT32_MAX is capped at INT32_MAX.
  const int64_t depth = std::min<int64_t>(2 * static_cast<int64_t>(k), std::numeric_limits<int32_t>::max());
  Searcher searcher(index);
  const std::vector<int32_t> pages = searcher.search(query, static_cast<int32_t>(depth), minShouldMatch, filters);

  std::unordered_set<int32_t> seenNotes;  // Document ids already retained
  for (int32_t pageId : pages) {
    auto page = index.getDocument(pageId);
    // insert reports false for a note id already met, so a later, lower-ranked page of the same
    // note is skipped.
    if (!page || !seenNotes.insert(page->id).second) continue;
    auto meta = index.getDocumentMeta(pageId);
    if (!meta || meta->key.empty()) continue;
    entries.push_back(vault_entry(*meta, page->id));
  }
  return entries;
}
