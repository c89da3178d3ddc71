/*
 * Builds one term's postings list across segments: appendColumn and append concatenate page ids
 * and term frequencies, and record which list indices each segment column covers. decodeInto maps
 * an index back through those ranges to decode positions from the column only when asked.
 */
#include "textindex/postings_list.h"

#include <algorithm>

void PostingsList::decodeInto(uint64_t index, std::vector<int32_t>& out) const {
  out.clear();
  // The last reference whose first index is not above index.
  auto it = std::upper_bound(columnRefs.begin(), columnRefs.end(), index,
                             [](uint64_t i, const SegmentColumnRef& ref) { return i < ref.firstIndex; });
  // No reference starts at or below index: out stays empty.
  if (it == columnRefs.begin()) return;
  const SegmentColumnRef& ref = *std::prev(it);
  if (ref.column == nullptr || index >= ref.endIndex) return;
  ref.column->decodePositions(index - ref.firstIndex, out);
}

bool PostingsList::appendColumn(const PostingColumn& column) {
  const uint64_t first = pageIds.size();
  if (!column.appendPageIds(pageIds)) return false;
  const uint64_t end = pageIds.size();
  // Skipping empty columns keeps every reference range non-empty.
  if (end == first) return true;
  termFrequencies.insert(termFrequencies.end(), column.termFrequencies.begin(),
                         column.termFrequencies.end());
  columnRefs.push_back(SegmentColumnRef{&column, first, end});
  return true;
}

void PostingsList::append(const PostingsList& other) {
  // Example: a list of 5 pages appending one whose reference covers 0..3 records it as 5..8.
  const uint64_t shift = pageIds.size();
  pageIds.insert(pageIds.end(), other.pageIds.begin(), other.pageIds.end());
  termFrequencies.insert(termFrequencies.end(), other.termFrequencies.begin(),
                         other.termFrequencies.end());
  for (const SegmentColumnRef& ref : other.columnRefs)
    columnRefs.push_back(SegmentColumnRef{ref.column, ref.firstIndex + shift, ref.endIndex + shift});
}
