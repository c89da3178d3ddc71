#pragma once
// Little-endian byte strings written out field by field, for tests that
// compare files with a hand-written layout or build damaged ones.

#include <cstdint>
#include <string>
#include <string_view>

namespace velq::test {

struct Bytes {
  std::string s;
  Bytes& u8(uint8_t v) {
    s.push_back(static_cast<char>(v));
    return *this;
  }
  Bytes& u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) u8(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  Bytes& i32(int32_t v) { return u32(static_cast<uint32_t>(v)); }
  Bytes& u64(uint64_t v) {
    for (int i = 0; i < 8; ++i) u8(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  Bytes& raw(std::string_view v) {
    s += v;
    return *this;
  }
  Bytes& str(std::string_view v) { return u32(static_cast<uint32_t>(v.size())).raw(v); }
};

}  // namespace velq::test
