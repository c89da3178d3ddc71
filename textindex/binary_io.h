#pragma once
// Little-endian read and write primitives shared by every index file.
//
// Encodings (all integers little-endian, unaligned):
//   value   int32 / uint32 / uint64 / uint8, raw bytes
//   string  uint32 byte length, then the bytes (no terminator)
//   vector  uint32 element count, then the elements (uint8 or int32)
//
// Two families of reads:
//
//   * The plain forms `readX(in, out)` read from wherever the stream is. A read
//     that reaches the end leaves the stream failed and `out` at its "nothing
//     read" value (0 or empty), and returns false. They never allocate more
//     than the stream actually delivers: a damaged length of 4 GiB in a
//     10-byte file costs one small chunk, not 4 GiB.
//
//   * The checked forms `readX(in, out, left)` take a byte budget: `left` is
//     the number of bytes the caller allows the read to consume (normally the
//     bytes from the current position to the end of the file). Every length or
//     count is compared with the budget before it sizes an allocation, and the
//     budget is decreased by what was consumed. A read that does not fit
//     returns false, consumes nothing from the budget, and leaves the stream
//     in an unspecified position (the caller stops reading that file).
//
// How a loader uses the checked forms: compute the budget once per file,
//
//     std::ifstream in(path, std::ios::binary);
//     uint64_t left = BinaryIO::bytesRemaining(in);
//     while (left > 0) {
//       const uint64_t recordStart = fileSize - left;   // when offsets matter
//       int32_t id; std::string s;
//       if (!BinaryIO::readValue(in, id, left)) break;  // torn tail: stop
//       if (!BinaryIO::readString(in, s, left)) break;
//       ...
//     }
//
// `left` also tells the loader where it is in the file (size - left) without
// calling tellg, which costs a buffer flush on some stream types.
//
// Writes report failure through the stream state only (check `out` after a
// batch of writes). A string or vector longer than 2^32 - 1 elements cannot be
// represented: nothing is written and the stream's failbit is set.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace BinaryIO {

// The integer types the index files use.
template <class T>
concept FileInteger = std::is_same_v<T, int32_t> || std::is_same_v<T, uint32_t> ||
                      std::is_same_v<T, uint64_t> || std::is_same_v<T, uint8_t>;

// The element types of stored vectors.
template <class T>
concept VectorElement = std::is_same_v<T, uint8_t> || std::is_same_v<T, int32_t>;

// Bytes from the stream's current read position to its end; 0 when the stream
// is failed or cannot seek. Costs two seeks: call it once per file.
uint64_t bytesRemaining(std::istream& in);

template <FileInteger T>
void writeValue(std::ostream& out, T value);
template <FileInteger T>
bool readValue(std::istream& in, T& value);
template <FileInteger T>
bool readValue(std::istream& in, T& value, uint64_t& left);

void writeString(std::ostream& out, std::string_view s);
bool readString(std::istream& in, std::string& s);
bool readString(std::istream& in, std::string& s, uint64_t& left);
// Skips one string (its length and bytes) without keeping it.
bool skipString(std::istream& in, uint64_t& left);
// Skips n bytes.
bool skipBytes(std::istream& in, uint64_t n, uint64_t& left);

template <VectorElement T>
void writeVector(std::ostream& out, const std::vector<T>& v);
template <VectorElement T>
bool readVector(std::istream& in, std::vector<T>& v);
template <VectorElement T>
bool readVector(std::istream& in, std::vector<T>& v, uint64_t& left);

// The same bytes as writeValue / writeVector, appended to a buffer (writers
// of many small records build them in memory and write large pieces).
// appendVector returns false, appending nothing, when the count does not fit
// a uint32 (where writeVector fails the stream).
template <FileInteger T>
inline void appendValue(std::string& out, T value) {
  char bytes[sizeof(T)];
  for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<char>(static_cast<uint64_t>(value) >> (8 * i));
  out.append(bytes, sizeof(T));
}
template <VectorElement T>
inline bool appendVector(std::string& out, const std::vector<T>& v) {
  if (v.size() > UINT32_MAX) return false;
  appendValue<uint32_t>(out, static_cast<uint32_t>(v.size()));
  if constexpr (std::endian::native == std::endian::little || sizeof(T) == 1) {
    out.append(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
  } else {
    for (const T x : v) appendValue(out, x);
  }
  return true;
}

}  // namespace BinaryIO
