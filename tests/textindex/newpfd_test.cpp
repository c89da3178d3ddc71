/*
 * Tests the NewPFD block codec. encodeBlock turns ascending ids into gaps from a previous id,
 * packs each gap at one chosen bit width, and stores any gap that does not fit as a four-byte
 * exception flagged in a bitmap. decodeBlock and decodeBlocks rebuild the ids from that same
 * previous id. The tests check the byte-cost model and the width it picks, the exact layout of one
 * block, round trips at every width, chaining of previous ids across blocks, and refusal of
 * malformed or random bytes. A decoder either appends a whole block or appends nothing.
 */
#include "textindex/newpfd.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <vector>

namespace {

using Compression::CompressedBlock;
using Ids = std::vector<int32_t>;

// The first gap is measured from the caller's previous id, not from zero, as the encoder does.
// Unsigned subtraction matches the codec's uint32_t gaps.
std::vector<uint32_t> gapsOf(const Ids& ids, uint32_t previous) {
  std::vector<uint32_t> gaps;
  for (int32_t id : ids) {
    gaps.push_back(static_cast<uint32_t>(id) - previous);
    previous = static_cast<uint32_t>(id);
  }
  return gaps;
}

// Uses the appending, bool-returning overload and fails the test if it refuses the block.
Ids decode(const CompressedBlock& block, uint32_t previous) {
  Ids out;
  EXPECT_TRUE(NewPFD::decodeBlock(block, previous, out));
  return out;
}

TEST(NewPFD, CostAndWidthChoice) {
  // Ids 0..3: gaps 0,1,1,1. Width 0 costs 0 + 1 + 12 + 2 = 15, width 4 costs
  // 2 + 1 + 0 + 2 = 5.
  const auto gaps = gapsOf({0, 1, 2, 3}, 0);
  EXPECT_EQ(NewPFD::blockCost(gaps, 0), 15u);
  EXPECT_EQ(NewPFD::blockCost(gaps, 4), 5u);
  // Width 4 is cheapest, so it must be chosen: 5 bytes against 15 at width 0.
  EXPECT_EQ(NewPFD::chooseBitWidth(gaps), 4);

  struct Case {
    std::vector<uint32_t> gaps;
    uint8_t width;
  };
  const Case cases[] = {
      {{0}, 0},
      {{7}, 4},                      // 4 bytes at width 4 against 7 at width 0
      {{0, 0, 0, 0, 0, 0, 0, 0}, 0},
      {std::vector<uint32_t>(16, 200), 8},
      {std::vector<uint32_t>(16, 1u << 23), 24},
      {std::vector<uint32_t>(16, 1u << 30), 0},  // exceptions everywhere: the smallest area wins
      {{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 20}, 4},
      {{256}, 12},  // 2 + 1 + 2 = 5 at width 12 (16 ties, later); 8 at width 4 and 8
  };
  for (const Case& c : cases) {
    uint8_t expected = c.width;
    uint64_t best = std::numeric_limits<uint64_t>::max();
    uint8_t brute = 0;
    // A strict < keeps the earliest width on a tie. chooseBitWidth must follow the same rule, as
    // the {256} case shows.
    for (uint8_t b : NewPFD::kBitWidths) {
      if (NewPFD::blockCost(c.gaps, b) < best) {
        best = NewPFD::blockCost(c.gaps, b);
        brute = b;
      }
    }
    EXPECT_EQ(brute, expected);
    EXPECT_EQ(NewPFD::chooseBitWidth(c.gaps), expected);
  }
}

// The cost sums show the layout: a two-byte header (id count, width), a bitmap of one bit per
// slot, the packed payload, then four bytes per exception.
TEST(NewPFD, BlockLayoutWithAnException) {
  // Fifteen gaps of 1 and one of 20: width 4, and slot 15 is an exception.
  Ids ids;
  for (int32_t i = 1; i <= 15; ++i) ids.push_back(i);
  ids.push_back(35);
  const CompressedBlock block = NewPFD::encodeBlock(ids, 0);
  EXPECT_EQ(block.lastId, 35u);
  const std::vector<uint8_t>& b = block.bytes;
  // With 16 ids at width 4: header 2 + bitmap 2 + payload 8 + one exception 4 = 16 bytes.
  ASSERT_EQ(b.size(), 2u + 2 + 8 + 4);
  EXPECT_EQ(b[0], 16);
  EXPECT_EQ(b[1], 4);
  EXPECT_EQ(b[2], 0x00);  // bitmap: slots 0..7
  EXPECT_EQ(b[3], 0x80);  // slot 15
  for (int k = 0; k < 7; ++k) EXPECT_EQ(b[4 + k], 0x11) << k;  // gaps 1,1 per byte
  // Packing fills the low nibble first. Slot 14's gap of 1 lands in the low half, and slot 15's
  // exception leaves a zero in the high half.
  EXPECT_EQ(b[11], 0x01);  // slot 14 = 1, slot 15 packed as 0
  // The exception's gap, 35 − 15 = 20, is stored as four little-endian bytes.
  EXPECT_EQ((std::vector<uint8_t>(b.end() - 4, b.end())), (std::vector<uint8_t>{20, 0, 0, 0}));
  EXPECT_EQ(decode(block, 0), ids);
  // The throwing overload returns the ids directly instead of appending them.
  EXPECT_EQ(NewPFD::decodeBlock(block, 0), ids);
}

// Every width, with and without exceptions, block sizes 1..128, non-zero
// previous ids: decode(encode(x)) == x.
TEST(NewPFD, RoundTripsEveryWidth) {
  std::mt19937 rng(12345);
  int widthsSeen[25] = {};
  for (int round = 0; round < 600; ++round) {
    const uint32_t n = 1 + rng() % 128;
    const uint32_t bits = rng() % 24;  // typical gaps of up to 23 bits
    const uint32_t previous = rng() % 1000;
    Ids ids;
    uint64_t id = previous;
    for (uint32_t k = 0; k < n; ++k) {
      // Gaps are masked to `bits` bits. When bits is 0 every gap is 0, which can select width 0.
      uint64_t gap = bits == 0 ? 0 : rng() & ((1u << bits) - 1);
      // About one gap in fifty is far wider than the others, which forces exception slots.
      if (rng() % 50 == 0) gap = rng() % (1u << 30);  // an occasional outlier
      // Zeroing a gap that would pass INT32_MAX keeps every id a valid int32_t.
      if (id + gap > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) gap = 0;
      id += gap;
      ids.push_back(static_cast<int32_t>(id));
    }
    const CompressedBlock block = NewPFD::encodeBlock(ids, previous);
    // The encoded size must equal blockCost at the width the encoder recorded in byte 1.
    ASSERT_EQ(block.bytes.size(), NewPFD::blockCost(gapsOf(ids, previous), block.bytes[1]));
    widthsSeen[block.bytes[1]]++;
    // The leading -1 proves that decodeBlock appends after existing contents and leaves them
    // alone.
    Ids out = {-1};  // appended after what is there
    ASSERT_TRUE(NewPFD::decodeBlock(block, previous, out));
    ASSERT_EQ(out.front(), -1);
    ASSERT_EQ(Ids(out.begin() + 1, out.end()), ids) << "round " << round;
  }
  // Over 600 seeded rounds, each permitted width must be chosen at least once.
  for (uint8_t b : NewPFD::kBitWidths) EXPECT_GT(widthsSeen[b], 0) << "width " << int(b);
}

// 300 ids become blocks of 128, 128 and 44. Each block is encoded from the previous block's
// lastId, which is how decodeBlocks chains them.
TEST(NewPFD, DecodeBlocksChainsPreviousIds) {
  Ids ids;
  for (int32_t i = 0; i < 300; ++i) ids.push_back(i * 3 + 1000);
  std::vector<CompressedBlock> blocks;
  uint32_t previous = 0;
  for (size_t start = 0; start < ids.size(); start += 128) {
    const size_t m = std::min<size_t>(128, ids.size() - start);
    blocks.push_back(NewPFD::encodeBlock(std::span(ids.data() + start, m), previous));
    previous = blocks.back().lastId;
  }
  EXPECT_EQ(NewPFD::countIds(blocks), 300u);
  Ids out;
  ASSERT_TRUE(NewPFD::decodeBlocks(blocks, out));
  EXPECT_EQ(out, ids);

  // Block 0 is still valid, yet decodeBlocks refuses the whole chain and appends none of block 0's
  // ids.
  blocks[1].bytes[1] = 5;  // damage the middle block: nothing is appended
  out = {7};
  EXPECT_FALSE(NewPFD::decodeBlocks(blocks, out));
  EXPECT_EQ(out, Ids{7});
}

TEST(NewPFD, MalformedBlocksAreRefused) {
  Ids ids;
  for (int32_t i = 1; i <= 15; ++i) ids.push_back(i);
  ids.push_back(35);
  const CompressedBlock good = NewPFD::encodeBlock(ids, 0);  // width 4, one exception
  ASSERT_EQ(good.bytes[1], 4);
  ASSERT_EQ(good.bytes.size(), 2u + 2 + 8 + 4);

  struct Case {
    const char* name;
    CompressedBlock block;
    uint32_t previous = 0;
  };
  // Copies the good block and applies one mutation, so each case differs from a valid block in a
  // single way.
  auto with = [&](auto change) {
    CompressedBlock b = good;
    change(b);
    return b;
  };
  const Case cases[] = {
      {"no bytes", CompressedBlock{0, {}}},
      {"only n", CompressedBlock{0, {1}}},
      {"zero ids", with([](CompressedBlock& b) { b.bytes[0] = 0; })},
      {"129 ids", CompressedBlock{0, std::vector<uint8_t>(2000, 0)}},
      {"width 5", with([](CompressedBlock& b) { b.bytes[1] = 5; })},
      {"width 28", with([](CompressedBlock& b) { b.bytes[1] = 28; })},
      {"width 32", with([](CompressedBlock& b) { b.bytes[1] = 32; })},
      {"payload cut", with([](CompressedBlock& b) { b.bytes.pop_back(); })},
      {"extra byte", with([](CompressedBlock& b) { b.bytes.push_back(0); })},
      {"more ids than bytes", with([](CompressedBlock& b) { b.bytes[0] = 100; })},
      {"exception without bytes", with([](CompressedBlock& b) { b.bytes[2] |= 0x01; })},
      {"last id differs", with([](CompressedBlock& b) { b.lastId = 36; })},
      {"ids past int32", good, static_cast<uint32_t>(std::numeric_limits<int32_t>::max()) - 10},
  };
  // Bits beyond the block's slots are ignored, not refused.
  CompressedBlock spareBits = NewPFD::encodeBlock(Ids{1, 2, 3}, 0);
  // Bits 3..7 of the first bitmap byte lie beyond a three-slot block.
  spareBits.bytes[2] |= 0xF8;
  EXPECT_EQ(decode(spareBits, 0), (Ids{1, 2, 3}));

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ids out = {5, 6};
    // Both forms must refuse: the bool form leaves the output untouched, and the throwing form
    // raises BlockError.
    EXPECT_FALSE(NewPFD::decodeBlock(c.block, c.previous, out));
    EXPECT_EQ(out, (Ids{5, 6}));
    EXPECT_THROW(NewPFD::decodeBlock(c.block, c.previous), NewPFD::BlockError);
  }
}

// Random bytes never crash the decoder (run under the sanitizers): every
// well-shaped block is unpacked in full before its last id is compared.
TEST(NewPFD, RandomBytesAreSafe) {
  std::mt19937 rng(99);
  for (int round = 0; round < 20000; ++round) {
    CompressedBlock block;
    block.bytes.resize(rng() % 80);
    for (auto& b : block.bytes) b = static_cast<uint8_t>(rng());
    // Half the rounds get a believable count (1..16) and a permitted width, so decoding reaches
    // the bitmap, payload and exceptions instead of stopping at the header.
    if (block.bytes.size() >= 2 && round % 2 == 0) {
      block.bytes[0] = static_cast<uint8_t>(1 + rng() % 16);
      block.bytes[1] = NewPFD::kBitWidths[rng() % 7];
    }
    // A quarter of the rounds expect lastId 0; the rest expect an arbitrary value.
    block.lastId = rng() % 4 == 0 ? 0 : rng();
    Ids out;
    if (NewPFD::decodeBlock(block, 0, out)) {
      // Success implies exactly byte 0's count of ids was appended and the last one matches
      // lastId.
      EXPECT_EQ(out.size(), block.bytes[0]);
      EXPECT_EQ(static_cast<uint32_t>(out.back()), block.lastId);
    } else {
      EXPECT_TRUE(out.empty());
    }
  }
}

}  // namespace
