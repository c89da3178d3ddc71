/*
 * Tests PostingColumn, the postings of one term. It holds ascending page ids with a term frequency
 * per page, and each page's positions as variable-byte deltas in positionBytes, with offsets
 * marking where each page starts. Columns are built by addPosition or appendPage. encodeForSealing
 * replaces the ids with NewPFD blocks when that saves enough space. writePositions and
 * readPositions serialize the positions block, and sliceRange, appendColumn and toPlain reshape
 * columns. isConsistent checks the invariants that tie ids, frequencies, offsets and bytes
 * together; the tests assert it after every change, and check that refused input leaves a column
 * untouched.
 */
#include "textindex/posting_column.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "textindex/binary_io.h"
#include "textindex/newpfd.h"

namespace {

using Ids = std::vector<int32_t>;

struct Page {
  int32_t id;
  Ids positions;
};

// Pages are added in the given order, which must already be ascending by id and by position.
PostingColumn columnOf(const std::vector<Page>& pages) {
  PostingColumn c;
  for (const Page& p : pages)
    for (int32_t pos : p.positions) c.addPosition(p.id, pos);
  return c;
}

// `page` is an index into the column, not a page id.
Ids positionsOf(const PostingColumn& c, uint64_t page) {
  Ids out;
  c.decodePositions(page, out);
  return out;
}

// Works for both plain and compressed columns, and expects success.
Ids pageIdsOf(const PostingColumn& c) {
  Ids out;
  EXPECT_TRUE(c.appendPageIds(out));
  return out;
}

std::string positionsBlockOf(const PostingColumn& c) {
  std::ostringstream out;
  c.writePositions(out);
  return out.str();
}

// The deltas restart at each page: page 8's 200 is stored whole, not as 200 − 10.
TEST(PostingColumn, AddPositionEncodesDeltasPerPage) {
  PostingColumn c = columnOf({{4, {5, 9, 10}}, {8, {200}}, {9, {0, 1}}});
  EXPECT_EQ(c.ids, (Ids{4, 8, 9}));
  EXPECT_EQ(c.termFrequencies, (std::vector<uint16_t>{3, 1, 2}));
  // Page 4: 5, 4, 1; page 8: 200 as 0xC8 0x01; page 9: 0, 1.
  EXPECT_EQ(c.positionBytes, (std::vector<uint8_t>{5, 4, 1, 0xC8, 0x01, 0, 1}));
  // offsets has one more entry than there are pages. Its final 7 is the total byte length, so page
  // i spans offsets[i]..offsets[i+1].
  EXPECT_EQ(c.offsets, (std::vector<uint32_t>{0, 3, 5, 7}));
  // The last absolute position of each page, from which the next position on that page is
  // delta-encoded.
  EXPECT_EQ(c.lastPositions, (Ids{10, 200, 1}));
  EXPECT_EQ(positionsOf(c, 0), (Ids{5, 9, 10}));
  EXPECT_EQ(positionsOf(c, 1), (Ids{200}));
  EXPECT_EQ(positionsOf(c, 2), (Ids{0, 1}));
  // An index past the last page yields no positions rather than failing.
  EXPECT_TRUE(positionsOf(c, 3).empty());
  EXPECT_TRUE(c.isConsistent());
}

TEST(PostingColumn, TermFrequencySaturates) {
  PostingColumn c;
  // One page with 70000 positions overflows a uint16_t frequency.
  for (int32_t pos = 0; pos < 70000; ++pos) c.addPosition(1, pos);
  EXPECT_EQ(c.termFrequencies, (std::vector<uint16_t>{65535}));
  EXPECT_EQ(positionsOf(c, 0).size(), 70000u);  // positions are all kept

  // Stored as 65534 and read back as 65535; a larger stored value is capped.
  PostingColumn back;
  std::istringstream in(positionsBlockOf(c));
  ASSERT_TRUE(PostingColumn::readPositions(in, back));
  EXPECT_EQ(back.termFrequencies, (std::vector<uint16_t>{65535}));

  // A hand-built block: count 1, offset differences {0,1}, a stored frequency of 100000, and one
  // position byte.
  std::ostringstream raw;
  BinaryIO::writeValue<uint32_t>(raw, 1);
  BinaryIO::writeVector(raw, std::vector<uint8_t>{0, 1});
  std::vector<uint8_t> tf;
  Compression::encodeVB(100000, tf);
  BinaryIO::writeVector(raw, tf);
  BinaryIO::writeVector(raw, std::vector<uint8_t>{3});
  std::istringstream rin(raw.str());
  PostingColumn capped;
  ASSERT_TRUE(PostingColumn::readPositions(rin, capped));
  EXPECT_EQ(capped.termFrequencies, (std::vector<uint16_t>{65535}));
}

// appendPage is the indexer's whole-page form of addPosition: for every
// kind of column it meets, the column must end up as if each position had
// been added one by one (last positions aside: see posting_column.h).
TEST(PostingColumn, AppendPageMatchesAddingEachPosition) {
  auto freshColumn = [] { return PostingColumn{}; };
  auto writtenColumn = [] { return columnOf({{2, {1, 4}}, {5, {0}}}); };
  // Slicing ids 3..9 keeps pages 5 and 6 of the source.
  auto slicedColumn = [] {
    PostingColumn out;
    columnOf({{2, {1, 4}}, {5, {0}}, {6, {3}}}).sliceRange(3, 9, out);
    return out;  // no last positions: it must recover them from its bytes
  };
  // Four consecutive ids compress, so this column begins with blocks and no plain ids.
  auto compressedColumn = [] {
    PostingColumn c = columnOf({{0, {1}}, {1, {1}}, {2, {1}}, {3, {1}}});
    c.encodeForSealing();
    return c;
  };
  Ids many;
  for (int32_t pos = 0; pos < 70000; ++pos) many.push_back(pos);
  struct Case {
    const char* name;
    std::function<PostingColumn()> start;
    int32_t pageId;
    Ids positions;
  };
  const Case cases[] = {
      {"fresh column, one position", freshColumn, 3, {7}},
      {"fresh column, deltas of every width", freshColumn, 3, {0, 127, 128, 20000, 3000000, 300000000, 2147483647}},
      {"after written pages", writtenColumn, 9, {2, 3, 10}},
      {"the last page continued", writtenColumn, 5, {6, 9}},
      {"sliced column", slicedColumn, 8, {1, 5}},
      {"sliced column, the last page continued", slicedColumn, 6, {5}},
      {"compressed column", compressedColumn, 7, {0, 2}},
      {"term frequency saturates", freshColumn, 1, many},
  };
  // Each case builds the same column twice, once position by position and once with a single
  // appendPage, and requires every stored field to agree.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PostingColumn expected = c.start();
    for (int32_t pos : c.positions) expected.addPosition(c.pageId, pos);
    PostingColumn actual = c.start();
    actual.appendPage(c.pageId, c.positions);
    EXPECT_EQ(actual.compressed, expected.compressed);
    EXPECT_EQ(actual.ids, expected.ids);
    EXPECT_EQ(actual.termFrequencies, expected.termFrequencies);
    EXPECT_EQ(actual.offsets, expected.offsets);
    EXPECT_EQ(actual.positionBytes, expected.positionBytes);
    EXPECT_TRUE(actual.isConsistent());
    // Whatever last positions it kept, further occurrences still encode right.
    expected.addPosition(c.pageId, 2147483647);
    // INT32_MAX is appended so that a wrong remembered last position would show up as different
    // delta bytes.
    actual.addPosition(c.pageId, 2147483647);
    EXPECT_EQ(actual.positionBytes, expected.positionBytes);
    EXPECT_EQ(actual.termFrequencies, expected.termFrequencies);
  }
}

// Ids from `from` in steps of `step`, for example range(0, 4, 1) = {0,1,2,3}.
Ids range(int32_t from, int32_t count, int32_t step) {
  Ids ids;
  for (int32_t i = 0; i < count; ++i) ids.push_back(from + i * step);
  return ids;
}

// Blocks are kept only if their bytes come to at most 70 % of four bytes per id. Otherwise the
// column stays plain. Either way it reports which path it took.
TEST(PostingColumn, EncodingForSealingKeepsBlocksOnlyWhenTheySave30Percent) {
  struct Case {
    const char* name;
    Ids ids;
    bool compressed;
    std::vector<size_t> blockBytes;
  };
  const Case cases[] = {
      // 5 + 4 = 9 bytes against 16: 0.5625.
      {"ids 0..3", {0, 1, 2, 3}, true, {5}},
      // 4 + 4 = 8 bytes against 4.
      {"single id 7", {7}, false, {}},
      // 128 ids at width 4 and one more: 2 + 16 + 64 and 2 + 1 + 1.
      {"129 ids", range(0, 129, 1), true, {82, 4}},
      // Gaps of 2^22 need width 24: 3 bytes per id is over 70 % of 4.
      {"sparse", range(0, 200, 1 << 22), false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PostingColumn col;
    for (int32_t id : c.ids) col.addPosition(id, 1);
    const PostingColumn before = col;
    EXPECT_EQ(col.encodeForSealing(), c.compressed);
    EXPECT_EQ(col.compressed, c.compressed);
    // The last positions are dropped in both outcomes, because a sealed column takes no more
    // occurrences from the indexer.
    EXPECT_TRUE(col.lastPositions.empty());
    // When compressed, the ids live only in the blocks. When not, the plain ids stay.
    EXPECT_EQ(col.ids.empty(), c.compressed);
    std::vector<size_t> sizes;
    for (const auto& b : col.blocks) sizes.push_back(b.bytes.size());
    EXPECT_EQ(sizes, c.blockBytes);
    EXPECT_EQ(pageIdsOf(col), c.ids);
    // Sealing changes only how the ids are stored: frequencies and offsets must be untouched.
    EXPECT_EQ(col.termFrequencies, before.termFrequencies);
    EXPECT_EQ(col.offsets, before.offsets);
    EXPECT_TRUE(col.isConsistent());
  }

  // The second of two blocks takes its first gap from the first's last id.
  PostingColumn two;
  for (int32_t id : range(0, 129, 1)) two.addPosition(id, 1);
  two.encodeForSealing();
  ASSERT_EQ(two.blocks.size(), 2u);
  EXPECT_EQ(two.blocks[0].lastId, 127u);
  EXPECT_EQ(two.blocks[1].lastId, 128u);
  // Decoding the second block from the first block's lastId (127) gives back 128. This shows its
  // only gap was measured from 127.
  EXPECT_EQ(NewPFD::decodeBlock(two.blocks[1], two.blocks[0].lastId), (Ids{128}));
}

TEST(PostingColumn, SealShrinkReleasesSpareCapacity) {
  PostingColumn c = columnOf({{1, {1, 2}}, {2, {3}}});
  // Spare capacity is reserved on purpose, so the shrink has something to release.
  c.ids.reserve(1000);
  c.positionBytes.reserve(1000);
  c.sealShrink();
  EXPECT_TRUE(c.lastPositions.empty());
  EXPECT_EQ(c.lastPositions.capacity(), 0u);
  EXPECT_EQ(c.ids.capacity(), c.ids.size());
  EXPECT_EQ(c.positionBytes.capacity(), c.positionBytes.size());
}

TEST(PostingColumn, PositionsBlockRoundTripsAndAppends) {
  const PostingColumn first = columnOf({{1, {3, 7}}, {2, {1}}});
  const PostingColumn second = columnOf({{5, {2, 300, 301}}, {6, {9}}});
  const std::string block1 = positionsBlockOf(first);
  const std::string block2 = positionsBlockOf(second);

  // n = 2; offsets 0,2,3 as differences 0,2,1; tf - 1 = 1,0; the bytes.
  std::ostringstream expected;
  BinaryIO::writeValue<uint32_t>(expected, 2);
  BinaryIO::writeVector(expected, std::vector<uint8_t>{0, 2, 1});
  BinaryIO::writeVector(expected, std::vector<uint8_t>{1, 0});
  BinaryIO::writeVector(expected, std::vector<uint8_t>{3, 4, 1});
  EXPECT_EQ(block1, expected.str());

  // As a loader does: ids, then the positions block; a second batch appends.
  for (bool checked : {false, true}) {
    SCOPED_TRACE(checked ? "checked" : "plain");
    std::istringstream in(block1 + block2);
    // In the checked form, `left` is a byte budget that each successful read reduces by what it
    // consumed. After both blocks it must reach exactly 0.
    uint64_t left = block1.size() + block2.size();
    PostingColumn col;
    // A positions block carries no ids, so the loader sets them first, as done here.
    col.ids = {1, 2};
    ASSERT_TRUE(checked ? PostingColumn::readPositions(in, col, left)
                        : PostingColumn::readPositions(in, col));
    EXPECT_EQ(col.offsets, first.offsets);
    col.ids.insert(col.ids.end(), {5, 6});
    ASSERT_TRUE(checked ? PostingColumn::readPositions(in, col, left)
                        : PostingColumn::readPositions(in, col));
    if (checked) {
      EXPECT_EQ(left, 0u);
    }
    EXPECT_TRUE(col.isConsistent());
    // The second block's offsets 0,4,5 are rebased by the 3 bytes already held, giving 3,7,8.
    EXPECT_EQ(col.offsets, (std::vector<uint32_t>{0, 2, 3, 7, 8}));
    EXPECT_EQ(col.termFrequencies, (std::vector<uint16_t>{2, 1, 3, 1}));
    EXPECT_EQ(positionsOf(col, 0), (Ids{3, 7}));
    EXPECT_EQ(positionsOf(col, 2), (Ids{2, 300, 301}));
    EXPECT_EQ(positionsOf(col, 3), (Ids{9}));

    // A loaded column can take further occurrences.
    col.addPosition(6, 15);
    col.addPosition(7, 4);
    // Page 6's last position, 9, is recovered from the loaded bytes, so 15 is stored as a delta of
    // 6.
    EXPECT_EQ(positionsOf(col, 3), (Ids{9, 15}));
    EXPECT_EQ(positionsOf(col, 4), (Ids{4}));
    EXPECT_TRUE(col.isConsistent());
  }

  // An empty column writes n = 0 and reads back as nothing.
  PostingColumn empty;
  std::istringstream in(positionsBlockOf(empty));
  // Reading into a column that already has pages shows that an empty block appends nothing.
  PostingColumn col = first;
  ASSERT_TRUE(PostingColumn::readPositions(in, col));
  EXPECT_EQ(col.offsets, first.offsets);
}

// Every damaged block is refused, and the column is left as it was.
TEST(PostingColumn, MalformedPositionsBlocksAreRefused) {
  const PostingColumn source = columnOf({{1, {3, 7}}, {2, {1}}});
  const std::string good = positionsBlockOf(source);

  auto block = [](uint32_t n, std::vector<uint8_t> offs, std::vector<uint8_t> tfs,
                  std::vector<uint8_t> pos) {
    std::ostringstream out;
    BinaryIO::writeValue(out, n);
    BinaryIO::writeVector(out, offs);
    BinaryIO::writeVector(out, tfs);
    BinaryIO::writeVector(out, pos);
    return out.str();
  };
  struct Case {
    const char* name;
    std::string bytes;
  };
  // Rebuilding the good block with the helper proves that each damaged case differs from it only
  // in the named field.
  ASSERT_EQ(block(2, {0, 2, 1}, {1, 0}, {3, 4, 1}), good);
  std::vector<Case> cases = {
      {"count beyond its offsets", block(1000000, {0, 2, 1}, {1, 0}, {3, 4, 1})},
      {"count 4 billion", block(0xFFFFFFFFu, {0, 2, 1}, {1, 0}, {3, 4, 1})},
      {"too few offsets", block(2, {0, 2}, {1, 0}, {3, 4, 1})},
      {"too many offsets", block(2, {0, 2, 1, 0}, {1, 0}, {3, 4, 1})},
      {"too few frequencies", block(2, {0, 2, 1}, {1}, {3, 4, 1})},
      {"extra frequency bytes", block(2, {0, 2, 1}, {1, 0, 0}, {3, 4, 1})},
      {"first offset not 0", block(2, {1, 1, 1}, {1, 0}, {3, 4, 1})},
      {"offset past the bytes", block(2, {0, 9, 1}, {1, 0}, {3, 4, 1})},
      {"offsets end before the bytes", block(2, {0, 1, 1}, {1, 0}, {3, 4, 1})},
      {"offset overflowing", block(2, {0, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 1}, {1, 0}, {3, 4, 1})},
      {"offset VB overflow", block(2, {0, 0x80, 0x80, 0x80, 0x80, 0x80, 1}, {1, 0}, {3, 4, 1})},
      {"frequency VB cut", block(2, {0, 2, 1}, {1, 0x80}, {3, 4, 1})},
      {"vector length 4 GiB", good.substr(0, 4) + std::string("\xFF\xFF\xFF\xFF", 4) + good.substr(8)},
  };
  // Every strict prefix of the good block must be refused, including the empty one.
  for (size_t cut = 0; cut < good.size(); ++cut)
    cases.push_back({"cut short", good.substr(0, cut)});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool checked : {false, true}) {
      // The column starts with one page, so a partial append would show up as changed fields.
      PostingColumn col = columnOf({{0, {1}}});
      const PostingColumn before = col;
      std::istringstream in(c.bytes);
      uint64_t left = c.bytes.size();
      EXPECT_FALSE(checked ? PostingColumn::readPositions(in, col, left)
                           : PostingColumn::readPositions(in, col));
      EXPECT_EQ(col.offsets, before.offsets);
      EXPECT_EQ(col.positionBytes, before.positionBytes);
      EXPECT_EQ(col.termFrequencies, before.termFrequencies);
      // A refused read must not consume any of the budget.
      EXPECT_EQ(left, c.bytes.size());
    }
  }

  // A budget smaller than the block refuses it even when the stream holds it.
  std::istringstream in(good);
  // The budget is one byte short, so the checked read refuses before reading past it.
  uint64_t left = good.size() - 1;
  PostingColumn col;
  EXPECT_FALSE(PostingColumn::readPositions(in, col, left));
  EXPECT_EQ(left, good.size() - 1);
}

TEST(PostingColumn, RandomPositionsBlocksAreSafe) {
  std::mt19937 rng(7);
  const std::string good = positionsBlockOf(columnOf({{1, {3, 7, 9}}, {2, {1}}, {4, {0, 200}}}));
  for (int round = 0; round < 5000; ++round) {
    std::string bytes = good;
    // Overwrite one to four random bytes of a valid block.
    for (int flips = 1 + rng() % 4; flips > 0; --flips)
      bytes[rng() % bytes.size()] = static_cast<char>(rng());
    std::istringstream in(bytes);
    uint64_t left = bytes.size();
    PostingColumn col;
    if (PostingColumn::readPositions(in, col, left)) {
      // Whatever was accepted is internally sound.
      col.ids = range(0, static_cast<int32_t>(col.termFrequencies.size()), 1);
      EXPECT_TRUE(col.isConsistent());
      Ids out;
      // Decoding every page of an accepted block must stay inside its bytes.
      for (uint64_t i = 0; i < col.pageCount(); ++i) col.decodePositions(i, out);
    }
  }
}

TEST(PostingColumn, SliceRange) {
  const PostingColumn c = columnOf({{5, {1}}, {12, {2, 4}}, {20, {8}}, {31, {16, 17}}});
  PostingColumn out;
  // A stale id shows that sliceRange overwrites `out` rather than appending to it.
  out.ids = {99};  // replaced, not appended to
  // Both bounds are inclusive: 10..20 keeps ids 12 and 20 and skips 5 and 31.
  EXPECT_EQ(c.sliceRange(10, 20, out), 2u);
  EXPECT_EQ(out.ids, (Ids{12, 20}));
  EXPECT_EQ(out.termFrequencies, (std::vector<uint16_t>{2, 1}));
  EXPECT_EQ(out.offsets, (std::vector<uint32_t>{0, 2, 3}));
  EXPECT_EQ(positionsOf(out, 0), (Ids{2, 4}));
  EXPECT_EQ(positionsOf(out, 1), (Ids{8}));
  EXPECT_TRUE(out.isConsistent());

  struct Case {
    int32_t lo, hi;
    Ids ids;
  };
  // A range below, between or above the ids, or with lo above hi, returns nothing. Both bounds are
  // inclusive at the edges: 5..5 keeps 5, and 21..31 keeps 31.
  const Case cases[] = {
      {0, 4, {}}, {6, 11, {}}, {32, 100, {}}, {20, 10, {}},
      {5, 5, {5}}, {-100, 1000, {5, 12, 20, 31}}, {21, 31, {31}},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(c.sliceRange(k.lo, k.hi, out), k.ids.size());
    EXPECT_EQ(out.ids, k.ids);
  }

  // A sealed (compressed) column slices the same.
  PostingColumn sealed;
  for (int32_t id = 0; id < 300; ++id) sealed.addPosition(id, id);
  ASSERT_TRUE(sealed.encodeForSealing());
  // Ids 100..102 are found inside the first 128-id block.
  EXPECT_EQ(sealed.sliceRange(100, 102, out), 3u);
  EXPECT_EQ(out.ids, (Ids{100, 101, 102}));
  EXPECT_EQ(positionsOf(out, 2), (Ids{102}));
}

TEST(PostingColumn, AppendColumnRebasesOffsets) {
  PostingColumn merged = columnOf({{1, {3}}, {2, {4, 5}}});
  PostingColumn later;
  // Ids 7..40, each with two positions, so every frequency is 2.
  for (int32_t id = 7; id <= 40; ++id) {
    later.addPosition(id, id);
    later.addPosition(id, id + 1);
  }
  ASSERT_TRUE(later.encodeForSealing());  // decoded when appended
  ASSERT_TRUE(merged.appendColumn(later));
  Ids expectedIds = {1, 2};
  for (int32_t id = 7; id <= 40; ++id) expectedIds.push_back(id);
  EXPECT_EQ(merged.ids, expectedIds);
  EXPECT_EQ(merged.termFrequencies[1], 2);
  EXPECT_EQ(merged.termFrequencies[2], 2);
  EXPECT_EQ(positionsOf(merged, 1), (Ids{4, 5}));
  EXPECT_EQ(positionsOf(merged, 2), (Ids{7, 8}));
  // Index 35 is id 40: two earlier pages plus 33 pages after id 7.
  EXPECT_EQ(positionsOf(merged, 35), (Ids{40, 41}));
  EXPECT_TRUE(merged.isConsistent());

  const PostingColumn before = merged;
  // Id 40 is not greater than the merged column's last id (40), so it is refused and nothing
  // changes.
  EXPECT_FALSE(merged.appendColumn(columnOf({{40, {1}}})));  // not above the last id
  EXPECT_EQ(merged.ids, before.ids);
  PostingColumn damaged = columnOf({{20, {1}}});
  // The final offset points past the column's three bytes, so the append is refused and the
  // offsets stay as they were.
  damaged.offsets.back() = 50;
  EXPECT_FALSE(merged.appendColumn(damaged));
  EXPECT_EQ(merged.offsets, before.offsets);

  PostingColumn empty;
  // An empty column takes another column's offsets unchanged, with no rebase.
  ASSERT_TRUE(empty.appendColumn(before));
  EXPECT_EQ(empty.offsets, before.offsets);
}

TEST(PostingColumn, ToPlainPutsBlocksBeforePlainIds) {
  PostingColumn c;
  for (int32_t id = 0; id < 10; ++id) c.addPosition(id, 0);
  ASSERT_TRUE(c.encodeForSealing());
  // Appends a plain batch after the blocks by hand: ids 10 and 11, with offsets continuing from
  // the 10 one-byte pages already present.
  c.ids = {10, 11};  // a later batch of plain ids
  c.termFrequencies.insert(c.termFrequencies.end(), {1, 1});
  c.offsets.insert(c.offsets.end(), {11, 12});
  c.positionBytes.insert(c.positionBytes.end(), {0, 0});
  EXPECT_FALSE(c.isConsistent());  // mixed: the loader must make it plain
  // toPlain decodes the blocks in front of the plain ids, giving one ascending run 0..11.
  ASSERT_TRUE(c.toPlain());
  EXPECT_FALSE(c.compressed);
  EXPECT_TRUE(c.blocks.empty());
  EXPECT_EQ(c.ids, range(0, 12, 1));
  EXPECT_TRUE(c.isConsistent());
}

TEST(PostingColumn, ConsistencyCheck) {
  // The good column has offsets {0,1,3}: one byte for page 1 and two bytes for page 4.
  const PostingColumn good = columnOf({{1, {3}}, {4, {4, 5}}});
  ASSERT_TRUE(good.isConsistent());
  struct Case {
    const char* name;
    void (*damage)(PostingColumn&);
  };
  const Case cases[] = {
      {"ids not ascending", [](PostingColumn& c) { c.ids = {4, 1}; }},
      {"negative id", [](PostingColumn& c) { c.ids = {-1, 4}; }},
      {"missing frequency", [](PostingColumn& c) { c.termFrequencies.pop_back(); }},
      {"zero frequency", [](PostingColumn& c) { c.termFrequencies[0] = 0; }},
      {"offsets short", [](PostingColumn& c) { c.offsets.pop_back(); }},
      {"offsets not from 0", [](PostingColumn& c) { c.offsets[0] = 1; }},
      {"offsets decrease", [](PostingColumn& c) { c.offsets[1] = 4; }},
      {"bytes after the last offset", [](PostingColumn& c) { c.positionBytes.push_back(1); }},
      {"compressed without blocks", [](PostingColumn& c) { c.compressed = true; }},
      {"bad block", [](PostingColumn& c) {
         // The ids move into a block whose width byte is set to 5, which the codec refuses. The
         // compressed flag then routes the check through that block.
         c.blocks = {NewPFD::encodeBlock(c.ids, 0)};
         c.blocks[0].bytes[1] = 5;
         c.ids.clear();
         c.compressed = true;
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    PostingColumn c = good;
    k.damage(c);
    EXPECT_FALSE(c.isConsistent());
  }
}

TEST(PostingColumn, DamagedOffsetsNeverReadOutsideTheBytes) {
  PostingColumn c = columnOf({{1, {3, 4}}, {2, {5}}});
  // Page 0 would span bytes 0..50 of three, and page 1 would run backwards from 50 to 3. Both must
  // decode as nothing.
  c.offsets = {0, 50, 3};
  EXPECT_TRUE(positionsOf(c, 0).empty());
  EXPECT_TRUE(positionsOf(c, 1).empty());
  c.offsets = {0, 2};
  // Two continuation bytes with no final byte: the first value never completes.
  c.positionBytes = {0x80, 0x80};  // a value cut off by its page's end
  EXPECT_TRUE(positionsOf(c, 0).empty());
  // The first position, 5, decodes. The second delta exceeds INT32_MAX, so decoding stops after
  // the 5.
  c.positionBytes = {5, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F};  // second position past int32
  c.offsets = {0, 6};
  EXPECT_EQ(positionsOf(c, 0), (Ids{5}));
  // The largest index is simply out of range, and yields no positions.
  EXPECT_TRUE(positionsOf(c, ~uint64_t{0}).empty());
}

}  // namespace
