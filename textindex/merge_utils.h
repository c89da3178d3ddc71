#pragma once
// Set operations on ascending lists of page ids, used by the query tree.
// Each walks both inputs once from the front and returns a new ascending
// vector. Spans, so that a caller can pass a posting list's ids without a
// copy. REQUIRES: a and b ascending.

#include <cstdint>
#include <span>
#include <vector>

namespace MergeUtils {

// Every value of a and b; a value at the front of both is taken once (from a).
std::vector<int32_t> union_sorted(std::span<const int32_t> a, std::span<const int32_t> b);

// The values present in both, each once per matching pair.
std::vector<int32_t> intersect_sorted(std::span<const int32_t> a, std::span<const int32_t> b);

// The values of a without those of b; each value of b removes at most one
// equal value of a.
std::vector<int32_t> difference_sorted(std::span<const int32_t> a, std::span<const int32_t> b);

}  // namespace MergeUtils
