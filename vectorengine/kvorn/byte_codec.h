#pragma once
// Little-endian encoding of the table files' integers, strings and lists.
// ByteReader never reads past its input: a short or malformed input makes
// every later read fail, and ok() tells at the end.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace kvorn {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the table files are little-endian, like this host");

inline void put_u16(std::string& out, uint16_t v) { out.append(reinterpret_cast<const char*>(&v), 2); }
inline void put_u32(std::string& out, uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); }
inline void put_i32(std::string& out, int32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); }
inline void put_bool(std::string& out, bool v) { out.push_back(v ? 1 : 0); }
inline void put_bytes(std::string& out, std::string_view bytes) {
  put_u32(out, static_cast<uint32_t>(bytes.size()));
  out.append(bytes);
}
inline void store_u32(char* at, uint32_t v) { std::memcpy(at, &v, 4); }
inline uint32_t load_u32(const char* at) {
  uint32_t v;
  std::memcpy(&v, at, 4);
  return v;
}

class ByteReader {
 public:
  explicit ByteReader(std::string_view input) : rest_(input) {}

  bool ok() const { return ok_; }
  bool at_end() const { return rest_.empty(); }
  size_t left() const { return rest_.size(); }

  uint16_t u16() { return fixed<uint16_t>(); }
  uint32_t u32() { return fixed<uint32_t>(); }
  int32_t i32() { return fixed<int32_t>(); }
  bool boolean() {
    const uint8_t v = fixed<uint8_t>();
    if (v > 1) ok_ = false;
    return v == 1;
  }
  // A u32 length followed by that many bytes.
  std::string_view bytes() { return take(u32()); }
  std::string_view take(size_t n) {
    if (!ok_ || n > rest_.size()) {
      ok_ = false;
      return {};
    }
    std::string_view head = rest_.substr(0, n);
    rest_.remove_prefix(n);
    return head;
  }
  // A list count, refused when even the smallest entries could not fit.
  uint32_t count(size_t min_entry_bytes) {
    const uint32_t n = u32();
    if (min_entry_bytes > 0 && n > rest_.size() / min_entry_bytes) ok_ = false;
    return ok_ ? n : 0;
  }

 private:
  template <class T>
  T fixed() {
    T v{};
    std::string_view raw = take(sizeof(T));
    if (ok_) std::memcpy(&v, raw.data(), sizeof(T));
    return v;
  }

  std::string_view rest_;
  bool ok_ = true;
};

}  // namespace kvorn
