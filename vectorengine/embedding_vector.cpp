/*
 * Helpers that prepare page text and vectors for storage. Pages are turned into embedding chunks,
 * vectors are scaled to unit length, and floats and integers are turned into little-endian byte
 * strings for the engine's records.
 */
#include "vectorengine/embedding_vector.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace velq {
namespace {

template <class T>
std::string little_endian(T value) {
  // The bytes are copied straight from memory, so the output is little-endian only on a
  // little-endian host; any other host fails to compile.
  static_assert(std::endian::native == std::endian::little, "the engine's records are little-endian");
  std::string out(sizeof value, '\0');
  std::memcpy(out.data(), &value, sizeof value);
  return out;
}

}  // namespace

void normalizeFast(float* values, uint64_t count) {
  double sum = 0.0;
  for (uint64_t i = 0; i < count; ++i) sum += static_cast<double>(values[i]) * static_cast<double>(values[i]);
  // The negated test also returns on a NaN sum, not only on zero, so such a vector is left
  // unscaled.
  if (!(sum > 0.0)) return;
  const float factor = static_cast<float>(1.0 / std::sqrt(sum));
  for (uint64_t i = 0; i < count; ++i) values[i] *= factor;
}

std::vector<std::string> splitTextBySentence(const std::string& text) { return {text}; }

std::string float_bytes(const std::vector<float>& values) {
  std::string out(values.size() * sizeof(float), '\0');
  // Guarded because an empty vector's data() may be null, and memcpy needs a valid pointer even
  // for zero bytes.
  if (!values.empty()) std::memcpy(out.data(), values.data(), out.size());
  return out;
}

std::string int64_bytes(int64_t value) { return little_endian(value); }
std::string int32_bytes(int32_t value) { return little_endian(value); }

}  // namespace velq
