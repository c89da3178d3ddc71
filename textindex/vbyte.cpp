/*
 * Encodes and decodes variable-byte values on a growable byte vector, encoding through
 * encodeVBInto.
 */
#include "textindex/vbyte.h"

#include <stdexcept>

namespace Compression {

void encodeVB(uint32_t value, std::vector<uint8_t>& out) {
  uint8_t bytes[velq::kMaxVBBytes];
  out.insert(out.end(), bytes, velq::encodeVBInto(value, bytes));
}

uint32_t decodeVB(const std::vector<uint8_t>& bytes, uint64_t& cursor) {
  uint32_t value = 0;
  // Shifts 0..28 give five groups; for example, the bytes AC 02 decode to 44 | 2 << 7 = 300.
  for (int shift = 0; shift <= 28; shift += 7) {
    if (cursor >= bytes.size()) return value;
    const uint8_t byte = bytes[cursor++];
    value |= static_cast<uint32_t>(byte & 0x7F) << shift;
    if (byte < 0x80) return value;
  }
  throw std::runtime_error("VB decoding overflow.");
}

}  // namespace Compression
