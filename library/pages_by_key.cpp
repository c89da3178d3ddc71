/*
 * Reads whole documents out of an index, not ranked hits. quillmere_all_docids gathers page ids
 * from every segment of one view. quillmere_pages_by_key_on walks the sealed pages with their
 * metas, keeps those whose meta key equals the key, then orders them by page number. The two
 * wrappers only choose the index and pass it on.
 */
#include "library/pages_by_key.h"

#include <algorithm>
#include <utility>

#include "library/page_walk.h"
#include "library/source_index.h"
#include "textindex/inverted_index.h"

void quillmere_all_docids(const InvertedIndex& index, std::vector<int32_t>& out) {
  out.clear();
  const InvertedIndex::IndexView view = index.getView();
  for (const auto& segment : view.segments) segment->collectAllDocIds(out);
  // Sorting then removing neighbours leaves each id once and ascending, whatever order the
  // segments report ids in.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
}

nlohmann::json quillmere_pages_by_key_on(const InvertedIndex& index, const std::string& key) {
  std::vector<std::pair<int32_t, std::string>> pages;  // (page number, text)
  velq::walk_pages(index, [&](int32_t, const Document& page, const DocumentMeta* meta) {
    if (meta != nullptr && meta->key == key) pages.emplace_back(page.pageNumber, getDocText(&page));
  });
  // The sort is stable and walk_pages visits pages in ascending page id, so pages with equal
  // numbers stay in page-id order.
  std::stable_sort(pages.begin(), pages.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  nlohmann::json result = nlohmann::json::array();
  for (auto& [number, text] : pages) result.push_back({{"pageNo", number}, {"text", std::move(text)}});
  return result;
}

nlohmann::json quillmere_pages_by_key(const std::string& key, bool isPrivate) {
  return quillmere_pages_by_key_on(*velq::library_index(isPrivate), key);
}

nlohmann::json quillmere_pages_by_key_source(const std::string& source, const std::string& key) {
  velq::IndexHandle index = velq::index_for_source(source);
  if (!index) return nlohmann::json::array();
  return quillmere_pages_by_key_on(*index, key);
}
