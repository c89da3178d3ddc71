#include "textindex/newpfd.h"

#include <algorithm>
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

// Unpacks one group of 8 slots at width B. Eight slots at a width that is a
// multiple of 4 fill exactly B bytes, so every shift and byte offset below is
// a constant. The loads reach up to kGroupReach bytes past `base`.
template <uint32_t B>
constexpr uint32_t kGroupReach = B == 0 ? 0 : (7 * B) / 8 + 4;

template <uint32_t B>
inline void unpackGroup(const uint8_t* base, uint32_t* dst) {
  constexpr uint32_t mask = (uint32_t{1} << B) - 1;
  for (uint32_t j = 0; j < 8; ++j) {
    const uint32_t bit = j * B;
    dst[j] = (load32le(base + (bit >> 3)) >> (bit & 7)) & mask;
  }
}

// Unpacks the gaps of slots 0 .. 8 * ceil(n / 8) - 1. Groups whose loads stay
// inside the block are read in place (bytes past the packed area belong to
// the exceptions and only feed slots beyond n); the rest from a zero-padded
// copy, so that no load leaves the block.
template <uint32_t B>
void unpackGaps(const uint8_t* packed, uint32_t packedBytes, uint32_t n, const uint8_t* blockEnd,
                uint32_t* gaps) {
  const uint32_t groups = (n + 7) / 8;
  if constexpr (B == 0) {
    std::memset(gaps, 0, groups * 8 * sizeof(uint32_t));
  } else {
    uint32_t g = 0;
    const ptrdiff_t room = blockEnd - packed;
    for (; g < groups && static_cast<ptrdiff_t>(g * B + kGroupReach<B>) <= room; ++g)
      unpackGroup<B>(packed + g * B, gaps + g * 8);
    if (g < groups) {
      alignas(16) uint8_t tail[kPackedScratch];
      const uint32_t from = g * B;
      const uint32_t have = packedBytes - from;
      std::memcpy(tail, packed + from, have);
      std::memset(tail + have, 0, (groups - g) * B + 4 - have);
      for (uint32_t t = 0; g < groups; ++g, ++t) unpackGroup<B>(tail + t * B, gaps + g * 8);
    }
  }
}

struct BlockShape {
  uint32_t n = 0;
  uint32_t b = 0;
  uint32_t bitmapBytes = 0;
  uint32_t packedBytes = 0;
  uint64_t bitmap[2] = {0, 0};  // exception bits of slots 0..n-1
};

// Checks everything about the block that does not need the gaps.
bool parseShape(std::span<const uint8_t> bytes, BlockShape& s) {
  if (bytes.size() < 2) return false;
  s.n = bytes[0];
  s.b = bytes[1];
  if (s.n == 0 || s.n > kBlockSize || !isAllowedWidth(s.b)) return false;
  s.bitmapBytes = (s.n + 7) / 8;
  s.packedBytes = (s.n * s.b + 7) / 8;
  const uint64_t fixed = 2ull + s.bitmapBytes + s.packedBytes;
  if (bytes.size() < fixed) return false;
  const uint8_t* bitmap = bytes.data() + 2;
  for (uint32_t i = 0; i < s.bitmapBytes; ++i)
    s.bitmap[i / 8] |= static_cast<uint64_t>(bitmap[i]) << (8 * (i % 8));
  if (s.n < 64) {
    s.bitmap[0] &= (uint64_t{1} << s.n) - 1;
  } else if (s.n < 128) {
    s.bitmap[1] &= (uint64_t{1} << (s.n - 64)) - 1;
  }
  const uint64_t exceptions =
      static_cast<uint64_t>(std::popcount(s.bitmap[0]) + std::popcount(s.bitmap[1]));
  return bytes.size() == fixed + 4 * exceptions;
}

// Decodes a well-shaped block into ids (room for s.n). Returns false when an
// id leaves int32 or the last id differs from the recorded one; ids then
// holds garbage.
bool decodeShaped(std::span<const uint8_t> bytes, uint32_t lastId, const BlockShape& s,
                  uint32_t previousId, int32_t* ids) {
  const uint8_t* packed = bytes.data() + 2 + s.bitmapBytes;
  const uint8_t* blockEnd = bytes.data() + bytes.size();

  alignas(16) uint32_t gaps[kBlockSize];
  switch (s.b) {
    case 0: unpackGaps<0>(packed, s.packedBytes, s.n, blockEnd, gaps); break;
    case 4: unpackGaps<4>(packed, s.packedBytes, s.n, blockEnd, gaps); break;
    case 8: unpackGaps<8>(packed, s.packedBytes, s.n, blockEnd, gaps); break;
    case 12: unpackGaps<12>(packed, s.packedBytes, s.n, blockEnd, gaps); break;
    case 16: unpackGaps<16>(packed, s.packedBytes, s.n, blockEnd, gaps); break;
    case 20: unpackGaps<20>(packed, s.packedBytes, s.n, blockEnd, gaps); break;
    case 24: unpackGaps<24>(packed, s.packedBytes, s.n, blockEnd, gaps); break;
    default: return false;
  }

  const uint8_t* exc = packed + s.packedBytes;
  for (uint32_t w = 0; w < 2; ++w) {
    for (uint64_t bits = s.bitmap[w]; bits != 0; bits &= bits - 1) {
      gaps[w * 64 + static_cast<uint32_t>(std::countr_zero(bits))] = load32le(exc);
      exc += 4;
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
  return acc <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) && acc == lastId;
}

// Packs n values (each below 2^B) at B bits into out, which has room for
// ceil(n * B / 8) bytes.
template <uint32_t B>
void packValues(const uint32_t* values, uint32_t n, uint8_t* out) {
  if constexpr (B != 0) {
    uint64_t acc = 0;
    uint32_t fill = 0;
    for (uint32_t k = 0; k < n; ++k) {
      acc |= static_cast<uint64_t>(values[k]) << fill;
      fill += B;
      if (fill >= 32) {
        store32le(out, static_cast<uint32_t>(acc));
        out += 4;
        acc >>= 32;
        fill -= 32;
      }
    }
    for (; fill > 0; fill = fill > 8 ? fill - 8 : 0) {
      *out++ = static_cast<uint8_t>(acc);
      acc >>= 8;
    }
  }
}

}  // namespace

uint64_t blockCost(std::span<const uint32_t> gaps, uint8_t bitWidth) {
  const uint32_t limit = widthLimit(bitWidth);
  uint64_t exceptions = 0;
  for (uint32_t g : gaps) exceptions += g > limit ? 1 : 0;
  return costFor(gaps.size(), bitWidth, exceptions);
}

uint8_t chooseBitWidth(std::span<const uint32_t> gaps) {
  // One counting pass per width: each inner loop is a plain compare-and-add
  // that the compiler vectorises, unlike a histogram whose increments of the
  // same bucket wait on each other.
  const uint64_t m = gaps.size();
  uint8_t best = kBitWidths[0];
  uint64_t bestCost = std::numeric_limits<uint64_t>::max();
  for (uint8_t b : kBitWidths) {
    const uint32_t limit = widthLimit(b);
    uint32_t exceptions = 0;
    for (uint32_t g : gaps) exceptions += g > limit ? 1u : 0u;
    const uint64_t cost = costFor(m, b, exceptions);
    if (cost < bestCost) {
      bestCost = cost;
      best = b;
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
  const uint32_t b = chooseBitWidth(std::span<const uint32_t>(gaps, n));
  const uint32_t limit = widthLimit(b);
  const uint32_t bitmapBytes = (n + 7) / 8;
  const uint32_t packedBytes = (n * b + 7) / 8;

  // Exception slots keep 0 in the packed area; their gaps go after it. The
  // bitmap is built in a register per 64 slots.
  uint32_t values[kBlockSize];
  uint32_t exceptionValues[kBlockSize];
  uint8_t bitmap[kBlockSize / 8];
  uint32_t exceptions = 0;
  for (uint32_t base = 0; base < n; base += 64) {
    const uint32_t end = std::min<uint32_t>(n, base + 64);
    uint64_t word = 0;
    for (uint32_t k = base; k < end; ++k) {
      const uint32_t g = gaps[k];
      const bool exception = g > limit;
      values[k] = exception ? 0 : g;
      word |= uint64_t{exception} << (k - base);
      exceptionValues[exceptions] = g;
      exceptions += exception ? 1 : 0;
    }
    for (uint32_t i = 0; i < 8; ++i) bitmap[base / 8 + i] = static_cast<uint8_t>(word >> (8 * i));
  }

  Compression::CompressedBlock block;
  block.lastId = prev;
  block.bytes.resize(2 + bitmapBytes + packedBytes + 4 * exceptions);
  uint8_t* out = block.bytes.data();
  out[0] = static_cast<uint8_t>(n);
  out[1] = static_cast<uint8_t>(b);
  std::memcpy(out + 2, bitmap, bitmapBytes);
  uint8_t* packed = out + 2 + bitmapBytes;
  switch (b) {
    case 4: packValues<4>(values, n, packed); break;
    case 8: packValues<8>(values, n, packed); break;
    case 12: packValues<12>(values, n, packed); break;
    case 16: packValues<16>(values, n, packed); break;
    case 20: packValues<20>(values, n, packed); break;
    case 24: packValues<24>(values, n, packed); break;
    default: break;  // width 0: no packed area
  }
  uint8_t* exc = packed + packedBytes;
  for (uint32_t i = 0; i < exceptions; ++i) store32le(exc + 4 * i, exceptionValues[i]);
  return block;
}

bool decodeBlock(const Compression::CompressedBlock& block, uint32_t previousId,
                 std::vector<int32_t>& out) {
  BlockShape shape;
  if (!parseShape(block.bytes, shape)) return false;
  const size_t before = out.size();
  out.resize(before + shape.n);
  if (!decodeShaped(block.bytes, block.lastId, shape, previousId, out.data() + before)) {
    out.resize(before);
    return false;
  }
  return true;
}

size_t decodeBlockInto(const Compression::CompressedBlock& block, uint32_t previousId,
                       std::span<int32_t, kBlockSize> out) {
  BlockShape shape;
  return decodeBlockBytes(block.bytes, block.lastId, previousId, out);
}

size_t decodeBlockBytes(std::span<const uint8_t> bytes, uint32_t lastId, uint32_t previousId,
                        std::span<int32_t, kBlockSize> out) {
  BlockShape shape;
  if (!parseShape(bytes, shape) || !decodeShaped(bytes, lastId, shape, previousId, out.data())) return 0;
  return shape.n;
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
