/*
 * Checks how postings lists are assembled from posting columns, sealed or not. The list copies
 * page ids and term frequencies from each column and records one column reference per non-empty
 * column, a half-open index range. decodeInto then finds a page's positions by following those
 * references back to the columns, and append shifts the references of a list added after another.
 */
#include "textindex/postings_list.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Ids = std::vector<int32_t>;

// Gives page id n two occurrences, at n and n + 100, so decoding page n must yield {n, n + 100}.
PostingColumn column(int32_t firstId, int32_t pages) {
  PostingColumn c;
  for (int32_t id = firstId; id < firstId + pages; ++id) {
    c.addPosition(id, id);
    c.addPosition(id, id + 100);
  }
  return c;
}

TEST(PostingsList, MergedListDecodesPositionsThroughItsColumnRefs) {
  PostingColumn sealed = column(0, 200);
  // Sealing encodes the column, so the list must still decode positions from the encoded form.
  ASSERT_TRUE(sealed.encodeForSealing());
  const PostingColumn plain = column(500, 3);

  PostingsList list;
  ASSERT_TRUE(list.appendColumn(sealed));
  ASSERT_TRUE(list.appendColumn(plain));
  // An empty column adds no reference, which is why exactly two references follow.
  ASSERT_TRUE(list.appendColumn(PostingColumn{}));  // no pages: nothing added
  ASSERT_EQ(list.pageIds.size(), 203u);
  EXPECT_EQ(list.pageIds[199], 199);
  EXPECT_EQ(list.pageIds[200], 500);
  EXPECT_EQ(list.termFrequencies.size(), 203u);
  ASSERT_EQ(list.columnRefs.size(), 2u);
  EXPECT_EQ(list.columnRefs[1].firstIndex, 200u);
  EXPECT_EQ(list.columnRefs[1].endIndex, 203u);
  EXPECT_TRUE(list.positions.empty());  // never filled

  // Starting from {42} shows that decodeInto replaces the contents of out rather than appending to
  // them.
  Ids out = {42};
  list.decodeInto(0, out);
  EXPECT_EQ(out, (Ids{0, 100}));
  list.decodeInto(150, out);
  EXPECT_EQ(out, (Ids{150, 250}));
  list.decodeInto(202, out);
  EXPECT_EQ(out, (Ids{502, 602}));
  // Index 203 lies past every reference's end index, so out comes back empty.
  list.decodeInto(203, out);
  EXPECT_TRUE(out.empty());

  // Lists merged from several segments shift the appended references.
  PostingsList merged;
  PostingsList tail;
  ASSERT_TRUE(tail.appendColumn(plain));
  merged.append(list);
  merged.append(tail);
  ASSERT_EQ(merged.columnRefs.size(), 3u);
  // The tail's reference is shifted by the 203 pages already in the merged list, so index 204 is
  // the tail's second page, id 501.
  EXPECT_EQ(merged.columnRefs[2].firstIndex, 203u);
  merged.decodeInto(204, out);
  EXPECT_EQ(out, (Ids{501, 601}));
}

TEST(PostingsList, DecodeIntoLeavesOutEmptyWhenNothingCovers) {
  const PostingColumn c = column(10, 2);
  struct Case {
    const char* name;
    std::vector<SegmentColumnRef> refs;
    uint64_t index;
  };
  const Case cases[] = {
      {"no references", {}, 0},
      {"before the first reference", {{&c, 5, 7}}, 2},
      {"null column", {{nullptr, 0, 2}}, 1},
      {"past the end index", {{&c, 0, 1}}, 1},
      {"reference longer than its column", {{&c, 0, 10}}, 5},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    PostingsList list;
    list.columnRefs = k.refs;
    // A non-empty starting value proves that each uncovered case clears out.
    Ids out = {1, 2};
    list.decodeInto(k.index, out);
    EXPECT_TRUE(out.empty());
  }
}

}  // namespace
