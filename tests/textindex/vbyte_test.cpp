/*
 * Tests the variable-byte codec, which stores seven bits of the value per byte, lowest group
 * first, with the high bit set on every byte but the last. Edge values go through the appending
 * encoder and both decoders; malformed input shows how each decoder reacts.
 */
#include "textindex/vbyte.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

TEST(VariableByte, EncodesEdgeValues) {
  struct Case {
    uint32_t value;
    std::vector<uint8_t> bytes;
  };
  // 300 is 0b100101100: its low seven bits 0x2C gain the continuation bit to give 0xAC, and the
  // remaining 300 >> 7 = 2 ends the value as 0x02.
  const Case cases[] = {
      {0, {0x00}},
      {127, {0x7F}},
      {128, {0x80, 0x01}},
      {300, {0xAC, 0x02}},
      {16383, {0xFF, 0x7F}},
      {16384, {0x80, 0x80, 0x01}},
      {0xFFFFFFFFu, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::vector<uint8_t> out = {0xEE};  // encodeVB appends
    Compression::encodeVB(c.value, out);
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 1, out.end()), c.bytes);

    // Starting past the 0xEE byte shows decodeVB reads from the cursor and leaves it just after
    // the value's last byte.
    uint64_t cursor = 1;
    EXPECT_EQ(Compression::decodeVB(out, cursor), c.value);
    EXPECT_EQ(cursor, out.size());

    const uint8_t* p = c.bytes.data();
    uint32_t v = 0;
    ASSERT_TRUE(velq::decodeVBChecked(p, c.bytes.data() + c.bytes.size(), v));
    EXPECT_EQ(v, c.value);
  }
}

TEST(VariableByte, OverflowThrowsAndCutValuesYieldWhatWasRead) {
  // The value runs to a sixth byte, past the five that any 32-bit value needs.
  const std::vector<uint8_t> overflow = {0x80, 0x80, 0x80, 0x80, 0x80, 0x01};
  uint64_t cursor = 0;
  try {
    Compression::decodeVB(overflow, cursor);
    FAIL() << "no throw";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "VB decoding overflow.");
  }

  // 0x85 sets the continuation bit with nothing after it, so decodeVB returns the 5 gathered so
  // far.
  const std::vector<uint8_t> cut = {0x85};
  cursor = 0;
  EXPECT_EQ(Compression::decodeVB(cut, cursor), 5u);
  EXPECT_EQ(cursor, 1u);
  EXPECT_EQ(Compression::decodeVB(cut, cursor), 0u);  // already at the end
  EXPECT_EQ(cursor, 1u);

  // The strict decoder refuses both.
  uint32_t v = 0;
  const uint8_t* p = overflow.data();
  EXPECT_FALSE(velq::decodeVBChecked(p, overflow.data() + overflow.size(), v));
  p = cut.data();
  EXPECT_FALSE(velq::decodeVBChecked(p, cut.data() + cut.size(), v));
}

}  // namespace
