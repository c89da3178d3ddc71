// TermPostings and TermCursor against a plain model of the same pages: ids,
// term frequencies and positions found by seeking, over plain and compressed
// columns, block boundaries, columns without pages, and a damaged block.

#include "textindex/term_postings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using Ids = std::vector<int32_t>;

// Page id gets 1 + id % 3 positions, id * 10 upwards.
PostingColumn columnOf(const Ids& ids, bool compress) {
  PostingColumn column;
  for (const int32_t id : ids)
    for (int32_t k = 0; k <= id % 3; ++k) column.addPosition(id, id * 10 + k);
  // Sealing runs only for parts marked compress, so plain parts stay as added. Both checks must
  // hold, or a case meant to cover compressed blocks would quietly read plain ones.
  if (compress) {
    EXPECT_TRUE(column.encodeForSealing());
    EXPECT_TRUE(column.compressed);
  }
  return column;
}

// Repeats the inner loop of columnOf for a single id. For id 4 it gives 40 and 41, which is the
// list decodePositions must produce for that page.
Ids expectedPositions(int32_t id) {
  Ids positions;
  for (int32_t k = 0; k <= id % 3; ++k) positions.push_back(id * 10 + k);
  return positions;
}

// range(0, 3, 7) gives {0, 7, 14} and range(5, 128) gives 5 to 132. With a positive step the ids
// ascend, which the binary search over the model in the cursor test depends on.
Ids range(int32_t first, int32_t count, int32_t step = 1) {
  Ids ids;
  for (int32_t i = 0; i < count; ++i) ids.push_back(first + i * step);
  return ids;
}

struct Part {
  Ids ids;
  bool compress;
};

struct Case {
  std::string name;
  std::vector<Part> parts;
  Ids targets;  // ascending
};

// Every id from 0 to past the last, then every third, then sparse jumps.
std::vector<Ids> targetRuns(const Ids& all) {
  // With no ids the runs stop at 10, so seeking on an empty list is still tried. The fixed run
  // probes 127/128/129 and 255/256/257, either side of the 128-id block edges, and 1000 and 5000,
  // which fall below, inside or past the ids of the various cases.
  const int32_t end = all.empty() ? 10 : all.back() + 3;
  return {range(0, end), range(1, end / 3 + 1, 3), {0, 127, 128, 129, 255, 256, 257, 1000, 5000, end}};
}

class TermCursorCases : public ::testing::TestWithParam<bool> {};

TEST_P(TermCursorCases, FindEveryPageOfTheModelAndNoOther) {
  // When true, pageIds decodes the whole list before any seek, so the cursor works over decoded
  // ids. When false, the cursor must find pages by seeking through the blocks alone.
  const bool decodeFirst = GetParam();
  const std::vector<Case> cases = {
      {"one block short of full", {{range(0, 127), true}}, {}},
      {"exactly one block", {{range(5, 128), true}}, {}},
      {"one past a block", {{range(0, 129), true}}, {}},
      {"two full blocks and one id", {{range(0, 257, 2), true}}, {}},
      {"plain then compressed then plain",
       {{range(0, 3, 7), false}, {range(100, 300), true}, {range(1000, 4, 5), false}},
       {}},
      {"compressed columns side by side", {{range(0, 200), true}, {range(200, 130), true}}, {}},
      {"a column without pages between", {{range(0, 140), true}, {{}, false}, {range(900, 2), false}}, {}},
      {"single page", {{{4242}, false}}, {}},
      {"no columns", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<PostingColumn> columns;
    columns.reserve(c.parts.size());
    Ids all;
    for (const Part& part : c.parts) {
      // A part with no ids becomes a default column instead of going through columnOf, so an empty
      // column can sit between two columns with pages. all concatenates the ids in column order,
      // which is the page order TermPostings must report.
      columns.push_back(part.ids.empty() ? PostingColumn{} : columnOf(part.ids, part.compress));
      all.insert(all.end(), part.ids.begin(), part.ids.end());
    }
    velq::TermPostings postings;
    postings.addColumn(PostingColumn{});  // ignored: no pages
    for (const PostingColumn& column : columns) postings.addColumn(column);
    // Only columns with pages count, so both the leading empty column and the empty parts add
    // nothing to pageCount.
    ASSERT_EQ(postings.pageCount(), all.size());
    if (decodeFirst) {
      const std::span<const int32_t> ids = postings.pageIds();
      ASSERT_EQ(Ids(ids.begin(), ids.end()), all);
    }
    for (const Ids& targets : targetRuns(all)) {
      // Each run gets a fresh cursor, so every run starts from the head of the list.
      velq::TermCursor cursor(postings);
      Ids positions;
      for (const int32_t target : targets) {
        // The model's answer is that a target is found exactly when it was added. On a miss the
        // frequency and position checks are skipped.
        const bool expected = std::binary_search(all.begin(), all.end(), target);
        ASSERT_EQ(cursor.seek(target), expected) << "target " << target;
        if (!expected) continue;
        ASSERT_EQ(cursor.termFrequency(), 1 + target % 3) << "target " << target;
        cursor.decodePositions(positions);
        ASSERT_EQ(positions, expectedPositions(target)) << "target " << target;
      }
    }
    // Only the pageIds call above sets hasPageIds. In the Sought run, thousands of seeks must
    // leave it false.
    ASSERT_EQ(postings.hasPageIds(), decodeFirst) << "seeking never decodes the whole list";
  }
}

INSTANTIATE_TEST_SUITE_P(BlocksAndDecodedIds, TermCursorCases, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Decoded" : "Sought"; });

// After clear the object must act like a new one. pageIds, which held 300 decoded ids a moment
// ago, must come back empty, and a cursor must find nothing.
TEST(TermPostings, ClearForgetsColumnsAndIds) {
  const PostingColumn column = columnOf(range(0, 300), true);
  velq::TermPostings postings;
  postings.addColumn(column);
  ASSERT_EQ(postings.pageIds().size(), 300u);
  postings.clear();
  EXPECT_EQ(postings.pageCount(), 0u);
  EXPECT_FALSE(postings.hasPageIds());
  EXPECT_TRUE(postings.pageIds().empty());
  velq::TermCursor cursor(postings);
  EXPECT_FALSE(cursor.seek(0));
}

// A block that fails to decode can only come from a column built wrongly in
// memory; a merged PostingsList then leaves the column out whole.
TEST(TermPostings, ADamagedBlockDropsItsColumnFromThePagesAndIsSkippedBySeeking) {
  PostingColumn damaged = columnOf(range(0, 300), true);
  // 300 ids fill three blocks: 0 to 127, 128 to 255 and 256 to 299. The damage below therefore
  // lands in the middle block.
  ASSERT_EQ(damaged.blocks.size(), 3u);
  damaged.blocks[1].bytes[1] = 3;  // not an allowed bit width
  const PostingColumn healthy = columnOf(range(400, 5), false);

  // The same two columns are read twice, once only by seeking and once after decoding. The two
  // paths handle the damaged block differently.
  velq::TermPostings sought;
  sought.addColumn(damaged);
  sought.addColumn(healthy);
  velq::TermCursor cursor(sought);
  EXPECT_TRUE(cursor.seek(127));
  EXPECT_FALSE(cursor.seek(128)) << "in the damaged block";
  EXPECT_FALSE(cursor.seek(255));
  ASSERT_TRUE(cursor.seek(256)) << "the block after it";
  EXPECT_EQ(cursor.termFrequency(), 1 + 256 % 3) << "later pages keep their frequencies";
  ASSERT_TRUE(cursor.seek(402));
  Ids positions;
  cursor.decodePositions(positions);
  EXPECT_EQ(positions, expectedPositions(402));

  velq::TermPostings decoded;
  decoded.addColumn(damaged);
  decoded.addColumn(healthy);
  // Decoding drops the damaged column whole, including its intact first and last blocks. Only the
  // five healthy ids 400 to 404 remain, and pageCount follows the decoded list.
  const std::span<const int32_t> ids = decoded.pageIds();
  EXPECT_EQ(Ids(ids.begin(), ids.end()), range(400, 5));
  EXPECT_EQ(decoded.pageCount(), 5u);
  velq::TermCursor onDecoded(decoded);
  ASSERT_TRUE(onDecoded.seek(403));
  EXPECT_EQ(onDecoded.termFrequency(), 1 + 403 % 3);
}

}  // namespace
