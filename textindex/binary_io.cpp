/*
 * Implements the little-endian encodings that the header declares. Values are byte-swapped only on
 * big-endian hosts, and strings and vectors carry a uint32 length prefix. Plain reads grow their
 * output in 64 KiB steps, so memory tracks the bytes actually delivered. Checked reads work on a
 * local copy of the caller's budget: they compare each length with it before resizing, and store
 * the reduced budget back only on success. The templates are defined here and explicitly
 * instantiated at the end.
 */
#include "textindex/binary_io.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

namespace BinaryIO {
namespace {

// The plain reads grow their output at most this much ahead of the bytes the
// stream has delivered, so a damaged length cannot size a huge allocation.
constexpr uint64_t kReadChunk = 64 * 1024;

// Moves the lowest byte of u into r on each round; for 0x11223344 the four rounds give 0x44332211.
// The unsigned type makes the right shifts bring in zeros for negative signed values.
template <class T>
T byteSwap(T v) {
  if constexpr (sizeof(T) == 1) {
    return v;
  } else {
    using U = std::make_unsigned_t<T>;
    U u = static_cast<U>(v);
    U r = 0;
    for (size_t i = 0; i < sizeof(T); ++i) {
      r = static_cast<U>((r << 8) | (u & 0xFF));
      u = static_cast<U>(u >> 8);
    }
    return static_cast<T>(r);
  }
}

template <class T>
T fromLittle(T v) {
  // On little-endian hosts, file order is already native order, so the swap is reached only on
  // big-endian hosts.
  if constexpr (std::endian::native == std::endian::little) return v;
  return byteSwap(v);
}

template <class T>
T toLittle(T v) {
  // Byte reversal is its own inverse, so converting to file order is the same operation as
  // converting from it.
  return fromLittle(v);
}

// A zero-length read consumes nothing and reports the stream's current state. Otherwise success
// means that all n bytes arrived.
bool readExact(std::istream& in, void* dst, uint64_t n) {
  if (n == 0) return static_cast<bool>(in);
  in.read(static_cast<char*>(dst), static_cast<std::streamsize>(n));
  return static_cast<uint64_t>(in.gcount()) == n;
}

// Reads count elements of T into v, growing v only as bytes arrive.
template <class T>
bool readElementsChunked(std::istream& in, uint64_t count, std::vector<T>& v) {
  // perChunk is 65536 / sizeof(T). For int32 that is 16384 elements, so a count of 40000 is read
  // as 16384, 16384 and 7232.
  const uint64_t perChunk = kReadChunk / sizeof(T);
  uint64_t done = 0;
  while (done < count) {
    const uint64_t n = std::min(perChunk, count - done);
    v.resize(static_cast<size_t>(done + n));
    if (!readExact(in, v.data() + done, n * sizeof(T))) return false;
    done += n;
  }
  return true;
}

template <class T>
void elementsFromLittle(std::vector<T>& v) {
  if constexpr (std::endian::native != std::endian::little && sizeof(T) > 1) {
    for (auto& x : v) x = fromLittle(x);
  }
}

// 4294967295 is the largest length a uint32 prefix can carry.
bool lengthFits(uint64_t length) { return length <= std::numeric_limits<uint32_t>::max(); }

}  // namespace

// Measures by seeking to the end and back. On any failure it clears the flags, restores the
// position and returns 0.
uint64_t bytesRemaining(std::istream& in) {
  if (!in) return 0;
  const std::istream::pos_type here = in.tellg();
  if (here == std::istream::pos_type(-1)) return 0;
  in.seekg(0, std::ios::end);
  const std::istream::pos_type end = in.tellg();
  in.seekg(here);
  if (!in || end == std::istream::pos_type(-1) || end < here) {
    in.clear();
    in.seekg(here);
    return 0;
  }
  return static_cast<uint64_t>(end - here);
}

template <FileInteger T>
void writeValue(std::ostream& out, T value) {
  const T le = toLittle(value);
  out.write(reinterpret_cast<const char*>(&le), sizeof(T));
}

template <FileInteger T>
bool readValue(std::istream& in, T& value) {
  // Zeroed on failure, so callers see the "nothing read" value.
  T raw{};
  if (!readExact(in, &raw, sizeof(T))) {
    value = 0;
    return false;
  }
  value = fromLittle(raw);
  return true;
}

template <FileInteger T>
bool readValue(std::istream& in, T& value, uint64_t& left) {
  // The budget is checked before reading, and left shrinks only after a successful read.
  if (left < sizeof(T)) {
    value = 0;
    return false;
  }
  if (!readValue(in, value)) return false;
  left -= sizeof(T);
  return true;
}

void writeString(std::ostream& out, std::string_view s) {
  // An oversized string fails the stream instead of writing a truncated length.
  if (!lengthFits(s.size())) {
    out.setstate(std::ios::failbit);
    return;
  }
  writeValue<uint32_t>(out, static_cast<uint32_t>(s.size()));
  out.write(s.data(), static_cast<std::streamsize>(s.size()));
}

bool readString(std::istream& in, std::string& s) {
  s.clear();
  uint32_t length = 0;
  if (!readValue(in, length)) return false;
  uint64_t done = 0;
  // Reads in 64 KiB pieces, so a damaged length costs memory only as bytes arrive; a short read
  // empties the string.
  while (done < length) {
    const uint64_t n = std::min<uint64_t>(kReadChunk, length - done);
    s.resize(static_cast<size_t>(done + n));
    if (!readExact(in, s.data() + done, n)) {
      s.clear();
      return false;
    }
    done += n;
  }
  return true;
}

bool readString(std::istream& in, std::string& s, uint64_t& left) {
  s.clear();
  // With left = 10, the 4-byte length leaves a budget of 6. A length of 7 then fails, and left
  // stays 10.
  uint64_t budget = left;
  uint32_t length = 0;
  if (!readValue(in, length, budget) || length > budget) return false;
  s.resize(length);
  if (!readExact(in, s.data(), length)) {
    s.clear();
    return false;
  }
  left = budget - length;
  return true;
}

bool skipBytes(std::istream& in, uint64_t n, uint64_t& left) {
  // The check against the budget comes before any seek, and left stays unchanged on failure.
  if (n > left) return false;
  if (n > 0) {
    in.seekg(static_cast<std::streamoff>(n), std::ios::cur);
    if (!in) return false;
  }
  left -= n;
  return true;
}

bool skipString(std::istream& in, uint64_t& left) {
  uint64_t budget = left;
  uint32_t length = 0;
  if (!readValue(in, length, budget) || !skipBytes(in, length, budget)) return false;
  left = budget;
  return true;
}

template <VectorElement T>
void writeVector(std::ostream& out, const std::vector<T>& v) {
  if (!lengthFits(v.size())) {
    out.setstate(std::ios::failbit);
    return;
  }
  writeValue<uint32_t>(out, static_cast<uint32_t>(v.size()));
  // On little-endian hosts, or with one-byte elements, memory layout already matches the file, so
  // the buffer is written in one call.
  if constexpr (std::endian::native == std::endian::little || sizeof(T) == 1) {
    out.write(reinterpret_cast<const char*>(v.data()),
              static_cast<std::streamsize>(v.size() * sizeof(T)));
  } else {
    for (const T x : v) writeValue(out, x);
  }
}

template <VectorElement T>
bool readVector(std::istream& in, std::vector<T>& v) {
  v.clear();
  uint32_t count = 0;
  if (!readValue(in, count)) return false;
  if (!readElementsChunked(in, count, v)) {
    v.clear();
    return false;
  }
  // Byte order is fixed only after every element has arrived.
  elementsFromLittle(v);
  return true;
}

template <VectorElement T>
bool readVector(std::istream& in, std::vector<T>& v, uint64_t& left) {
  v.clear();
  uint64_t budget = left;
  uint32_t count = 0;
  if (!readValue(in, count, budget)) return false;
  // count is at most 2^32 - 1 and sizeof(T) is at most 4, so the 64-bit product cannot overflow.
  // For example, three int32 elements need 12 bytes of budget after the count.
  const uint64_t bytes = uint64_t{count} * sizeof(T);
  if (bytes > budget) return false;
  v.resize(count);
  if (!readExact(in, v.data(), bytes)) {
    v.clear();
    return false;
  }
  elementsFromLittle(v);
  left = budget - bytes;
  return true;
}

// The template bodies exist only in this file, so these explicit instantiations, one per type the
// concepts admit, are the definitions that other files link against.
#define VELQ_BINARYIO_VALUE(T)                                   \
  template void writeValue<T>(std::ostream&, T);                 \
  template bool readValue<T>(std::istream&, T&);                 \
  template bool readValue<T>(std::istream&, T&, uint64_t&);
VELQ_BINARYIO_VALUE(int32_t)
VELQ_BINARYIO_VALUE(uint32_t)
VELQ_BINARYIO_VALUE(uint64_t)
VELQ_BINARYIO_VALUE(uint8_t)
#undef VELQ_BINARYIO_VALUE

#define VELQ_BINARYIO_VECTOR(T)                                               \
  template void writeVector<T>(std::ostream&, const std::vector<T>&);         \
  template bool readVector<T>(std::istream&, std::vector<T>&);                \
  template bool readVector<T>(std::istream&, std::vector<T>&, uint64_t&);
VELQ_BINARYIO_VECTOR(uint8_t)
VELQ_BINARYIO_VECTOR(int32_t)
#undef VELQ_BINARYIO_VECTOR

}  // namespace BinaryIO
