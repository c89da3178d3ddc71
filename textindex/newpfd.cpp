#include "textindex/newpfd.h"

#include <bit>
#include <cstring>
#include <limits>

namespace NewPFD {
namespace {

constexpr uint32_t kMaxPackedBytes = kBlockSize * 24 / 8;  // 384
// Room for whole groups of 8 slots plus one unaligned 4-byte load.
constexpr uint32_t kPackedScratch = kMaxPackedBytes + 8;

inline uint32_t load32le(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::big) {
    v = (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
  }
  return v;
}

inline void store32le(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

inline bool isAllowedWidth(uint32_t b) {
  for (uint8_t w : kBitWidths)
    if (w == b) return true;
  return false;
}

inline uint32_t widthLimit(uint32_t b) { return b == 0 ? 0 : (uint32_t{1} << b) - 1; }

inline uint64_t costFor(uint64_t m, uint64_t b, uint64_t exceptions) {
  return (m * b + 7) / 8 + (m + 7) / 8 + 4 * exceptions + 2;
}

// Unpacks groups of 8 slots at width B from a zero-padded scratch copy of the
// packed area. Eight slots at a width that is a multiple of 4 fill exactly B
// bytes, so every shift and byte offset in the inner loop is a constant.
template <uint32_t B>
void unpackGroups(const uint8_t* packed, uint32_t groups, uint32_t* gaps) {
  if constexpr (B == 0) {
    std::memset(gaps, 0, groups * 8 * sizeof(uint32_t));
  } else {
    constexpr uint32_t mask = (uint32_t{1} << B) - 1;
    for (uint32_t g = 0; g < groups; ++g) {
      const uint8_t* base = packed + g * B;
      uint32_t* dst = gaps + g * 8;
      for (uint32_t j = 0; j < 8; ++j) {
        const uint32_t bit = j * B;
        dst[j] = (load32le(base + (bit >> 3)) >> (bit & 7)) & mask;
      }
    }
  }
}

struct BlockShape {
  uint32_t n = 0;
  uint32_t b = 0;
  uint32_t bitmapBytes = 0;
  uint32_t packedBytes = 0;
};

// Checks everything about the block that does not need the gaps.
bool parseShape(const std::vector<uint8_t>& bytes, BlockShape& s) {
  if (bytes.size() < 2) return false;
  s.n = bytes[0];
  s.b = bytes[1];
  if (s.n == 0 || s.n > kBlockSize || !isAllowedWidth(s.b)) return false;
  s.bitmapBytes = (s.n + 7) / 8;
  s.packedBytes = (s.n * s.b + 7) / 8;
  const uint64_t fixed = 2ull + s.bitmapBytes + s.packedBytes;
  if (bytes.size() < fixed) return false;
  const uint8_t* bitmap = bytes.data() + 2;
  uint64_t exceptions = 0;
  for (uint32_t i = 0; i < s.bitmapBytes; ++i) {
    uint32_t bits = bitmap[i];
    if (i + 1 == s.bitmapBytes && (s.n & 7) != 0) bits &= (1u << (s.n & 7)) - 1;
    exceptions += static_cast<uint64_t>(std::popcount(bits));
  }
  return bytes.size() == fixed + 4 * exceptions;
}

// Decodes a well-shaped block into ids[0..n). Returns false when an id leaves
// int32 or the last id differs from the recorded one.
bool decodeShaped(const Compression::CompressedBlock& block, const BlockShape& s,
                  uint32_t previousId, int32_t* ids) {
  const uint8_t* bitmap = block.bytes.data() + 2;
  const uint8_t* packedSrc = bitmap + s.bitmapBytes;
  const uint8_t* exc = packedSrc + s.packedBytes;
  const uint32_t groups = (s.n + 7) / 8;

  alignas(16) uint8_t packed[kPackedScratch];
  std::memcpy(packed, packedSrc, s.packedBytes);
  // Zero what the group loop reads past the packed area (whole groups of 8
  // slots, plus the tail of the last 4-byte load).
  const uint32_t readEnd = groups * s.b + 4;
  std::memset(packed + s.packedBytes, 0, readEnd - s.packedBytes);

  alignas(16) uint32_t gaps[kBlockSize];
  switch (s.b) {
    case 0: unpackGroups<0>(packed, groups, gaps); break;
    case 4: unpackGroups<4>(packed, groups, gaps); break;
    case 8: unpackGroups<8>(packed, groups, gaps); break;
    case 12: unpackGroups<12>(packed, groups, gaps); break;
    case 16: unpackGroups<16>(packed, groups, gaps); break;
    case 20: unpackGroups<20>(packed, groups, gaps); break;
    case 24: unpackGroups<24>(packed, groups, gaps); break;
    default: return false;
  }

  for (uint32_t i = 0; i < s.bitmapBytes; ++i) {
    uint32_t bits = bitmap[i];
    if (i + 1 == s.bitmapBytes && (s.n & 7) != 0) bits &= (1u << (s.n & 7)) - 1;
    while (bits != 0) {
      const uint32_t slot = i * 8 + static_cast<uint32_t>(std::countr_zero(bits));
      gaps[slot] = load32le(exc);
      exc += 4;
      bits &= bits - 1;
    }
  }

  // Gaps are unsigned, so the running sum only grows: checking the last id is
  // enough to know every id fits in int32. 64 bits cannot overflow here
  // (at most 2^32 + 128 * 2^32).
  uint64_t acc = previousId;
  for (uint32_t k = 0; k < s.n; ++k) {
    acc += gaps[k];
    ids[k] = static_cast<int32_t>(static_cast<uint32_t>(acc));
  }
  return acc <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) && acc == block.lastId;
}

}  // namespace

uint64_t blockCost(std::span<const uint32_t> gaps, uint8_t bitWidth) {
  const uint32_t limit = widthLimit(bitWidth);
  uint64_t exceptions = 0;
  for (uint32_t g : gaps) exceptions += g > limit ? 1 : 0;
  return costFor(gaps.size(), bitWidth, exceptions);
}

uint8_t chooseBitWidth(std::span<const uint32_t> gaps) {
  // Class c of a gap: the smallest multiple-of-4 width (c * 4 bits) that holds
  // it; 0 for a zero gap, up to 8 for gaps of 29..32 bits. A gap of class c is
  // an exception at every width index below c.
  uint64_t byClass[9] = {};
  for (uint32_t g : gaps) byClass[(std::bit_width(g) + 3) / 4]++;
  const uint64_t m = gaps.size();
  uint64_t above = m - byClass[0];
  uint8_t best = kBitWidths[0];
  uint64_t bestCost = costFor(m, 0, above);
  for (size_t w = 1; w < kBitWidths.size(); ++w) {
    above -= byClass[w];
    const uint64_t cost = costFor(m, kBitWidths[w], above);
    if (cost < bestCost) {
      bestCost = cost;
      best = kBitWidths[w];
    }
  }
  return best;
}

Compression::CompressedBlock encodeBlock(std::span<const int32_t> ids, uint32_t previousId) {
  const uint32_t n = static_cast<uint32_t>(ids.size());
  if (n == 0 || n > kBlockSize) throw BlockError("NewPFD block must hold 1 to 128 ids");

  uint32_t gaps[kBlockSize];
  uint32_t prev = previousId;
  for (uint32_t k = 0; k < n; ++k) {
    const uint32_t id = static_cast<uint32_t>(ids[k]);
    gaps[k] = id - prev;
    prev = id;
  }
  const std::span<const uint32_t> gapSpan(gaps, n);
  const uint32_t b = chooseBitWidth(gapSpan);
  const uint32_t limit = widthLimit(b);
  const uint32_t bitmapBytes = (n + 7) / 8;
  const uint32_t packedBytes = (n * b + 7) / 8;

  alignas(16) uint8_t packed[kPackedScratch] = {};
  uint8_t bitmap[kBlockSize / 8] = {};
  uint32_t exceptionValues[kBlockSize];
  uint32_t exceptions = 0;
  for (uint32_t k = 0; k < n; ++k) {
    const uint32_t g = gaps[k];
    if (g > limit) {
      bitmap[k >> 3] = static_cast<uint8_t>(bitmap[k >> 3] | (1u << (k & 7)));
      exceptionValues[exceptions++] = g;
    } else if (b != 0) {
      // b <= 24 and the shift is 0 or 4, so the value fits one 32-bit word.
      const uint32_t bit = k * b;
      uint8_t* p = packed + (bit >> 3);
      store32le(p, load32le(p) | (g << (bit & 7)));
    }
  }

  Compression::CompressedBlock block;
  block.lastId = prev;
  block.bytes.resize(2 + bitmapBytes + packedBytes + 4 * exceptions);
  uint8_t* out = block.bytes.data();
  out[0] = static_cast<uint8_t>(n);
  out[1] = static_cast<uint8_t>(b);
  std::memcpy(out + 2, bitmap, bitmapBytes);
  std::memcpy(out + 2 + bitmapBytes, packed, packedBytes);
  uint8_t* exc = out + 2 + bitmapBytes + packedBytes;
  for (uint32_t i = 0; i < exceptions; ++i) store32le(exc + 4 * i, exceptionValues[i]);
  return block;
}

bool decodeBlock(const Compression::CompressedBlock& block, uint32_t previousId,
                 std::vector<int32_t>& out) {
  BlockShape shape;
  if (!parseShape(block.bytes, shape)) return false;
  int32_t ids[kBlockSize];
  if (!decodeShaped(block, shape, previousId, ids)) return false;
  out.insert(out.end(), ids, ids + shape.n);
  return true;
}

std::vector<int32_t> decodeBlock(const Compression::CompressedBlock& block, uint32_t previousId) {
  std::vector<int32_t> ids;
  ids.reserve(block.bytes.empty() ? 0 : block.bytes[0]);
  if (!decodeBlock(block, previousId, ids)) throw BlockError("malformed NewPFD block");
  return ids;
}

bool decodeBlocks(const std::vector<Compression::CompressedBlock>& blocks,
                  std::vector<int32_t>& out) {
  const size_t before = out.size();
  out.reserve(before + countIds(blocks));
  uint32_t previous = 0;
  for (const auto& block : blocks) {
    if (!decodeBlock(block, previous, out)) {
      out.resize(before);
      return false;
    }
    previous = block.lastId;
  }
  return true;
}

uint64_t countIds(const std::vector<Compression::CompressedBlock>& blocks) {
  uint64_t total = 0;
  for (const auto& block : blocks) total += block.bytes.empty() ? 0 : block.bytes[0];
  return total;
}

}  // namespace NewPFD
