#pragma once
// PostingsList: the postings of one term handed to a search, possibly merged
// from several segments.
//
// Page ids are ascending; termFrequencies[i] belongs to pageIds[i]. Positions
// are not copied into the list: they stay in the segments' columns and are
// decoded on demand, page by page, through decodeInto and the column
// references.
//
// `positions` is kept for the shape of the record but is never filled (one
// vector per posting would cost memory on every search and nothing reads it):
// use decodeInto.
//
// Lifetime: a SegmentColumnRef points into a segment it does not own. A list
// is valid only while the segments it was built from are alive (for a sealed
// segment: while the caller holds the view or snapshot that holds it; for the
// writable segment: while the caller holds the index's writer lock).

#include <cstdint>
#include <vector>

#include "textindex/posting_column.h"

// Pages firstIndex .. endIndex - 1 of the list are the column's pages
// 0 .. endIndex - firstIndex - 1.
struct SegmentColumnRef {
  const PostingColumn* column = nullptr;  // not owned
  uint64_t firstIndex = 0;
  uint64_t endIndex = 0;
};

struct PostingsList {
  std::vector<int32_t> pageIds;
  std::vector<std::vector<int32_t>> positions;  // never filled: see above
  std::vector<uint16_t> termFrequencies;
  std::vector<SegmentColumnRef> columnRefs;  // ascending by firstIndex

  // Sets out to the token positions of the index-th page of the list. Leaves
  // out empty when no column reference covers index, its column is null, or
  // the column's offsets for that page are damaged. Does not change the list.
  void decodeInto(uint64_t index, std::vector<int32_t>& out) const;

  // Appends a segment column's pages (ids decoded when the column is
  // compressed, term frequencies) and one column reference to it. Returns
  // false, with the list unchanged, when a block is malformed. A column
  // without pages adds nothing. REQUIRES: the column's ids are above the
  // list's last id; the column outlives the list.
  bool appendColumn(const PostingColumn& column);

  // Appends another list (a segment's list when merging across segments):
  // its page ids, term frequencies and column references shifted to the
  // appended range. REQUIRES: other's ids are above the list's last id.
  void append(const PostingsList& other);
};
