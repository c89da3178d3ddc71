#pragma once
// Variable-byte integers and the compressed-block record of a posting column.
//
// A value is written 7 bits at a time, least significant group first; every
// byte but the last has its top bit set. 0..127 take one byte, 2^32 - 1 takes
// five. These encode the page offsets, term frequencies and token positions
// of a column's positions block.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Compression {

// One NewPFD block (see newpfd.h) and the last page id it holds, which is the
// "previous id" of the block after it.
struct CompressedBlock {
  uint32_t lastId = 0;
  std::vector<uint8_t> bytes;
};

// Appends the encoding of value to out.
void encodeVB(uint32_t value, std::vector<uint8_t>& out);

// Decodes one value starting at bytes[cursor] and advances cursor past it.
// A value cut off by the end of bytes yields the bits read so far (0 when the
// cursor already stood at the end). A fifth byte whose top bit is still set
// throws std::runtime_error("VB decoding overflow."). Bits above 32 carried by
// a fifth byte are dropped.
uint32_t decodeVB(const std::vector<uint8_t>& bytes, uint64_t& cursor);

}  // namespace Compression

namespace velq {

// The most bytes one value takes.
inline constexpr size_t kMaxVBBytes = 5;

// The number of bytes value takes.
inline size_t encodedVBLength(uint32_t value) {
  return value < (1u << 7) ? 1 : value < (1u << 14) ? 2 : value < (1u << 21) ? 3 : value < (1u << 28) ? 4 : 5;
}

// Writes the encoding of value at out, which has room for it; returns the end
// of what it wrote. For writers that size a buffer once and fill it.
inline uint8_t* encodeVBInto(uint32_t value, uint8_t* out) {
  while (value > 127) {
    *out++ = static_cast<uint8_t>((value & 0x7F) | 0x80);
    value >>= 7;
  }
  *out++ = static_cast<uint8_t>(value);
  return out;
}

// Strict decoding for validators: decodes one value from [p, end). Returns
// false, leaving p and value unspecified, when the value is cut off by end
// or runs longer than five bytes.
inline bool decodeVBChecked(const uint8_t*& p, const uint8_t* end, uint32_t& value) {
  uint32_t v = 0;
  for (int shift = 0; shift <= 28; shift += 7) {
    if (p == end) return false;
    const uint8_t byte = *p++;
    v |= static_cast<uint32_t>(byte & 0x7F) << shift;
    if (byte < 0x80) {
      value = v;
      return true;
    }
  }
  return false;
}

}  // namespace velq
