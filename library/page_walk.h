#pragma once
// One pass over every sealed page of an index, in ascending page-id order,
// with the page's file meta: the walk behind pages by key and the item
// metadata records. It reads one view's segments through ISegmentReader
// instead of a lookup per page id, so a pass over 200,000 pages costs
// hash probes, not 200,000 snapshot copies; the view keeps every segment
// alive until the walk ends, so what the visitor gets stays valid during
// its call (copy what must outlive it).

#include <cstdint>
#include <functional>

#include "textindex/document.h"
#include "textindex/inverted_index.h"

namespace velq {

// visit(pageId, page, meta): meta is null when the page's segment holds no
// meta for the page's Document id.
using PageVisitor = std::function<void(int32_t pageId, const Document& page, const DocumentMeta* meta)>;

void walk_pages(const InvertedIndex& index, const PageVisitor& visit);

// The same walk over a view the caller holds: what the visitor gets stays
// valid for as long as the caller keeps the view.
void walk_view_pages(const InvertedIndex::IndexView& view, const PageVisitor& visit);

}  // namespace velq
