#pragma once
// The hash of a term's bytes used by the indexing path's tables. Terms are
// short (most fit in one or two 8-byte words), so it reads whole words and
// mixes once per word rather than once per byte.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace velq {

// The n (1..7) bytes at p as the low bytes of a word, the rest zero: what
// memcpy into a zeroed word gives on a little-endian machine. Two possibly
// overlapping whole loads, so that the word is never assembled from byte
// stores (a variable-length memcpy into a stack word is compiled that way,
// and the load of the word then waits for those stores to drain).
inline uint64_t tailWord(const char* p, size_t n) noexcept {
  if constexpr (std::endian::native == std::endian::little) {
    if (n >= 4) {
      uint32_t low, high;
      std::memcpy(&low, p, 4);
      std::memcpy(&high, p + n - 4, 4);
      return uint64_t{low} | (uint64_t{high} << (8 * (n - 4)));
    }
    if (n >= 2) {
      uint16_t low, high;
      std::memcpy(&low, p, 2);
      std::memcpy(&high, p + n - 2, 2);
      return uint64_t{low} | (uint64_t{high} << (8 * (n - 2)));
    }
    return static_cast<unsigned char>(p[0]);
  } else {
    uint64_t word = 0;
    std::memcpy(&word, p, n);
    return word;
  }
}

inline uint64_t hashTerm(std::string_view term) noexcept {
  constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
  const char* p = term.data();
  size_t n = term.size();
  uint64_t h = kMul ^ (n * 0xBF58476D1CE4E5B9ull);
  while (n >= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    h = (h ^ word) * kMul;
    h ^= h >> 29;
    p += 8;
    n -= 8;
  }
  if (n > 0) {
    h = (h ^ tailWord(p, n)) * kMul;
    h ^= h >> 29;
  }
  h *= 0x94D049BB133111EBull;
  return h ^ (h >> 32);
}

}  // namespace velq
