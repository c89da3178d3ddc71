#pragma once
// Vectors and the text that becomes them.

#include <cstdint>
#include <string>
#include <vector>

namespace velq {

// Scales values to unit length in place: squares summed in double, one
// factor 1/sqrt(sum) narrowed to float, products in float. An all-zero
// vector stays as it is.
void normalizeFast(float* values, uint64_t count);

// The chunks of a page before embedding: a page is never split, so this is
// always the whole text (an empty text included) as the one chunk.
std::vector<std::string> splitTextBySentence(const std::string& text);

// The floats as consecutive little-endian 4-byte values.
std::string float_bytes(const std::vector<float>& values);
// Little-endian bytes of an integer: 8 for the page tables' "_id", 4 for
// "page_no" and the my-docs "_id".
std::string int64_bytes(int64_t value);
std::string int32_bytes(int32_t value);

}  // namespace velq
