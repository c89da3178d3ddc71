/*
 * Checks BinaryIO's little-endian value, string and vector encodings by writing into a string
 * stream and reading the bytes back, with plain reads and with reads that charge a byte budget the
 * caller holds. A read past the end must zero the value and fail the stream. A length that the
 * remaining bytes or the budget cannot back must be refused, leaving the target empty and the
 * budget untouched. bytesRemaining counts from the current read position and gives 0 once the
 * stream has failed.
 */
#include "textindex/binary_io.h"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Builds a byte string from small ints so that expected layouts can be written out literally; each
// int is narrowed to one char.
std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(static_cast<char>(b));
  return s;
}

TEST(BinaryIO, ValuesAreLittleEndianAndRoundTrip) {
  std::ostringstream out;
  BinaryIO::writeValue<uint32_t>(out, 0x01020304u);
  BinaryIO::writeValue<int32_t>(out, -2);
  BinaryIO::writeValue<uint64_t>(out, 0x1122334455667788ull);
  BinaryIO::writeValue<uint8_t>(out, 0xAB);
  // The first eight bytes are the two 32-bit values, low byte first: 0x01020304 gives 4,3,2,1 and
  // -2 in two's complement gives FE FF FF FF.
  EXPECT_EQ(out.str().substr(0, 8), bytes({4, 3, 2, 1, 0xFE, 0xFF, 0xFF, 0xFF}));
  // There is no header or padding, so the size is just the widths added up: 4 + 4 + 8 + 1 = 17.
  ASSERT_EQ(out.str().size(), 4u + 4 + 8 + 1);

  std::istringstream in(out.str());
  uint32_t u = 0;
  int32_t i = 0;
  uint64_t w = 0;
  uint8_t b = 0;
  ASSERT_TRUE(BinaryIO::readValue(in, u));
  ASSERT_TRUE(BinaryIO::readValue(in, i));
  ASSERT_TRUE(BinaryIO::readValue(in, w));
  ASSERT_TRUE(BinaryIO::readValue(in, b));
  EXPECT_EQ(u, 0x01020304u);
  EXPECT_EQ(i, -2);
  EXPECT_EQ(w, 0x1122334455667788ull);
  EXPECT_EQ(b, 0xAB);

  // At the end: the value reads as 0 and the stream is failed.
  u = 7;
  // u was set to 7 first, so this shows that a failed read overwrites the target with 0 rather
  // than leaving it as it was.
  EXPECT_FALSE(BinaryIO::readValue(in, u));
  EXPECT_EQ(u, 0u);
  EXPECT_TRUE(in.fail());
}

TEST(BinaryIO, StringsAndVectorsRoundTrip) {
  // The embedded NUL shows that a string is bounded by its length prefix and not by a terminator.
  const std::string text = std::string("a\0b", 3) + std::string(70000, 'x');  // crosses a read chunk
  const std::vector<uint8_t> u8 = {0, 1, 255};
  const std::vector<int32_t> i32 = {-1, 0, std::numeric_limits<int32_t>::max()};
  std::ostringstream out;
  BinaryIO::writeString(out, "");
  BinaryIO::writeString(out, text);
  BinaryIO::writeVector(out, u8);
  BinaryIO::writeVector(out, i32);
  // The empty string is written as a 4-byte zero length with no payload.
  EXPECT_EQ(out.str().substr(0, 4), bytes({0, 0, 0, 0}));

  // The same bytes are read once with the plain overloads and once with the checked ones, so both
  // must decode alike; the checked pass must also use up the budget exactly.
  for (bool checked : {false, true}) {
    SCOPED_TRACE(checked ? "checked" : "plain");
    std::istringstream in(out.str());
    uint64_t left = BinaryIO::bytesRemaining(in);
    EXPECT_EQ(left, out.str().size());
    // empty starts as "junk", so reading a zero-length string must clear it rather than leave or
    // append to it.
    std::string empty = "junk", s;
    std::vector<uint8_t> v8;
    std::vector<int32_t> v32;
    if (checked) {
      ASSERT_TRUE(BinaryIO::readString(in, empty, left));
      ASSERT_TRUE(BinaryIO::readString(in, s, left));
      ASSERT_TRUE(BinaryIO::readVector(in, v8, left));
      ASSERT_TRUE(BinaryIO::readVector(in, v32, left));
      EXPECT_EQ(left, 0u);
    } else {
      ASSERT_TRUE(BinaryIO::readString(in, empty));
      ASSERT_TRUE(BinaryIO::readString(in, s));
      ASSERT_TRUE(BinaryIO::readVector(in, v8));
      ASSERT_TRUE(BinaryIO::readVector(in, v32));
    }
    EXPECT_EQ(empty, "");
    EXPECT_EQ(s, text);
    EXPECT_EQ(v8, u8);
    EXPECT_EQ(v32, i32);
  }
}

// Lengths that the bytes cannot back are refused before they size anything;
// a refused checked read leaves the budget as it was.
TEST(BinaryIO, DamagedLengthsAreRefused) {
  struct Case {
    const char* name;
    std::string data;
    int kind;  // 0 string, 1 u8 vector, 2 i32 vector
  };
  const Case cases[] = {
      {"string length cut", bytes({5, 0}), 0},
      {"string bytes cut", bytes({5, 0, 0, 0, 'a', 'b'}), 0},
      {"string length 4 GiB", bytes({0xFF, 0xFF, 0xFF, 0xFF, 'a'}), 0},
      {"u8 vector length 4 GiB", bytes({0xFF, 0xFF, 0xFF, 0xFF, 1, 2}), 1},
      {"i32 vector count beyond bytes", bytes({2, 0, 0, 0, 1, 0, 0, 0, 2}), 2},
      {"i32 vector count 1 GiB", bytes({0xFF, 0xFF, 0xFF, 0x3F, 1, 2, 3, 4}), 2},
  };
  // Every case must fail in both modes, leave the target of its kind empty, and leave left at the
  // full data size.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool checked : {false, true}) {
      std::istringstream in(c.data);
      uint64_t left = c.data.size();
      std::string s = "old";
      std::vector<uint8_t> v8 = {9};
      std::vector<int32_t> v32 = {9};
      bool ok = true;
      switch (c.kind) {
        case 0: ok = checked ? BinaryIO::readString(in, s, left) : BinaryIO::readString(in, s); break;
        case 1: ok = checked ? BinaryIO::readVector(in, v8, left) : BinaryIO::readVector(in, v8); break;
        case 2: ok = checked ? BinaryIO::readVector(in, v32, left) : BinaryIO::readVector(in, v32); break;
      }
      EXPECT_FALSE(ok);
      // Only the target matching the case's kind is checked; the other two keep their "old" or {9}
      // contents.
      EXPECT_TRUE(s.empty() || c.kind != 0);
      EXPECT_TRUE(v8.empty() || c.kind != 1);
      EXPECT_TRUE(v32.empty() || c.kind != 2);
      EXPECT_EQ(left, c.data.size());
    }
  }
}

// A budget smaller than the file refuses a record that the file could hold:
// the budget, not the stream, bounds a reader working inside a record.
TEST(BinaryIO, BudgetBoundsReadsAndSkips) {
  std::ostringstream out;
  BinaryIO::writeString(out, "hello");
  BinaryIO::writeValue<uint32_t>(out, 42);
  std::istringstream in(out.str());

  uint64_t left = 8;  // the string needs 9
  std::string s;
  // The string needs a 4-byte length plus 5 bytes, which is 9 and one more than the budget, so the
  // read fails even though the stream holds 13 bytes, and left stays at 8.
  EXPECT_FALSE(BinaryIO::readString(in, s, left));
  EXPECT_EQ(left, 8u);

  // The refused read may leave the stream failed, so its state is cleared and it is rewound before
  // it is reused.
  in.clear();
  in.seekg(0);
  left = out.str().size();
  // Skipping the string charges all 9 of its bytes, leaving the 4 bytes of the uint32.
  ASSERT_TRUE(BinaryIO::skipString(in, left));
  EXPECT_EQ(left, 4u);
  uint32_t v = 0;
  uint64_t small = 3;
  // A 4-byte value against a budget of 3 is refused, and small keeps its 3.
  EXPECT_FALSE(BinaryIO::readValue(in, v, small));
  EXPECT_EQ(small, 3u);
  ASSERT_TRUE(BinaryIO::readValue(in, v, left));
  EXPECT_EQ(v, 42u);
  EXPECT_EQ(left, 0u);
  // With the budget at 0, skipping one byte fails while skipping zero bytes succeeds.
  EXPECT_FALSE(BinaryIO::skipBytes(in, 1, left));
  EXPECT_TRUE(BinaryIO::skipBytes(in, 0, left));
}

TEST(BinaryIO, BytesRemainingCountsFromTheReadPosition) {
  std::istringstream in(std::string(10, 'x'));
  EXPECT_EQ(BinaryIO::bytesRemaining(in), 10u);
  char c;
  in.read(&c, 1);
  in.read(&c, 1);
  EXPECT_EQ(BinaryIO::bytesRemaining(in), 8u);
  in.read(&c, 1);  // position is kept
  EXPECT_EQ(BinaryIO::bytesRemaining(in), 7u);
  // Once the stream has failed, the count is 0 even though 7 bytes are still unread.
  in.setstate(std::ios::failbit);
  EXPECT_EQ(BinaryIO::bytesRemaining(in), 0u);
}

}  // namespace
