#include "library/page_walk.h"

#include <algorithm>
#include <vector>

#include "textindex/inverted_index.h"

namespace velq {

void walk_pages(const InvertedIndex& index, const PageVisitor& visit) { walk_view_pages(index.getView(), visit); }

void walk_view_pages(const InvertedIndex::IndexView& view, const PageVisitor& visit) {
  // Segments hold ascending, disjoint page ranges: segment order and
  // ascending ids within each give ascending ids overall.
  std::vector<int32_t> ids;
  for (const auto& segment : view.segments) {
    ids.clear();
    segment->collectAllDocIds(ids);
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    // A file's pages mostly follow one another: one meta probe per run.
    int32_t metaOwner = 0;
    const DocumentMeta* meta = nullptr;
    bool known = false;
    for (int32_t id : ids) {
      const Document* page = segment->getDocument(id);
      if (page == nullptr) continue;
      if (!known || page->id != metaOwner) {
        meta = segment->getDocumentMeta(page->id);
        metaOwner = page->id;
        known = true;
      }
      visit(id, *page, meta);
    }
  }
}

}  // namespace velq
