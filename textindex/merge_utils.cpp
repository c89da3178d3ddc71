#include "textindex/merge_utils.h"

#include <algorithm>

namespace MergeUtils {

std::vector<int32_t> union_sorted(std::span<const int32_t> a, std::span<const int32_t> b) {
  std::vector<int32_t> out;
  out.reserve(a.size() + b.size());
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i] < b[j]) {
      out.push_back(a[i++]);
    } else if (b[j] < a[i]) {
      out.push_back(b[j++]);
    } else {
      out.push_back(a[i++]);
      ++j;
    }
  }
  out.insert(out.end(), a.begin() + static_cast<std::ptrdiff_t>(i), a.end());
  out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(j), b.end());
  return out;
}

std::vector<int32_t> intersect_sorted(std::span<const int32_t> a, std::span<const int32_t> b) {
  // Branch-free merge: lists of similar sizes interleave unpredictably, and
  // a mispredicted branch per step cost more than the whole step.
  // One spare slot: the store below runs before it knows whether it keeps x.
  std::vector<int32_t> out(std::min(a.size(), b.size()) + 1);
  size_t i = 0, j = 0, n = 0;
  while (i < a.size() && j < b.size()) {
    const int32_t x = a[i];
    const int32_t y = b[j];
    out[n] = x;
    n += x == y;
    i += x <= y;
    j += y <= x;
  }
  out.resize(n);
  return out;
}

std::vector<int32_t> difference_sorted(std::span<const int32_t> a, std::span<const int32_t> b) {
  std::vector<int32_t> out;
  out.reserve(a.size());
  size_t j = 0;
  for (int32_t value : a) {
    while (j < b.size() && b[j] < value) ++j;
    if (j < b.size() && b[j] == value) {
      ++j;
      continue;
    }
    out.push_back(value);
  }
  return out;
}

}  // namespace MergeUtils
