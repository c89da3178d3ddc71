#pragma once
// The hash of a term's bytes used by the indexing path's tables. Terms are
// short (most fit in one or two 8-byte words), so it reads whole words and
// mixes once per word rather than once per byte.

#include <cstdint>
#include <cstring>
#include <string_view>

namespace velq {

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
    uint64_t word = 0;
    std::memcpy(&word, p, n);
    h = (h ^ word) * kMul;
    h ^= h >> 29;
  }
  h *= 0x94D049BB133111EBull;
  return h ^ (h >> 32);
}

}  // namespace velq
