#include "vectorengine/kvorn/exact_scan.h"

#include <algorithm>
#include <cstring>

namespace kvorn {
namespace {

// Four-lane vectors: SSE on x86-64 without asking for more than the base
// instruction set. Four independent sums hide the adds' latency, so one
// core scores as fast as memory delivers the rows. The order of the adds is
// fixed, so equal rows always get equal scores.
using Lanes = float __attribute__((vector_size(16)));

inline Lanes load(const float* p) {
  Lanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline float lane_sum(Lanes v) { return (v[0] + v[1]) + (v[2] + v[3]); }

// Orders hits best first: by score, then by insertion.
struct Better {
  bool higher_first;
  bool operator()(const ScanHit& a, const ScanHit& b) const {
    if (a.score != b.score) return higher_first ? a.score > b.score : a.score < b.score;
    return a.row < b.row;
  }
};

template <Metric M>
ScanResult scan(const float* vectors, size_t rows, size_t dimension, const float* query, double min_score,
                double max_score, int64_t top_n) {
  ScanResult result;
  const double low = min_score - kWindowSlack;
  const double high = max_score + kWindowSlack;
  const size_t keep = top_n <= 0 ? 0 : static_cast<size_t>(std::min<int64_t>(top_n, static_cast<int64_t>(rows)));
  const Better better{M == Metric::kInnerProduct};
  // A heap whose top is the worst hit kept so far.
  std::vector<ScanHit>& heap = result.best;
  heap.reserve(keep);
  const float* row = vectors;
  for (size_t r = 0; r < rows; ++r, row += dimension) {
    const float score = M == Metric::kInnerProduct ? dot_product(row, query, dimension)
                                                   : squared_distance(row, query, dimension);
    if (!(score >= low && score <= high)) continue;
    ++result.total;
    if (keep == 0) continue;
    const ScanHit hit{score, static_cast<uint32_t>(r)};
    if (heap.size() < keep) {
      heap.push_back(hit);
      std::push_heap(heap.begin(), heap.end(), better);
    } else if (better(hit, heap.front())) {
      std::pop_heap(heap.begin(), heap.end(), better);
      heap.back() = hit;
      std::push_heap(heap.begin(), heap.end(), better);
    }
  }
  std::sort_heap(heap.begin(), heap.end(), better);
  return result;
}

}  // namespace

float dot_product(const float* a, const float* b, size_t n) {
  Lanes s0{}, s1{}, s2{}, s3{};
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    s0 += load(a + i) * load(b + i);
    s1 += load(a + i + 4) * load(b + i + 4);
    s2 += load(a + i + 8) * load(b + i + 8);
    s3 += load(a + i + 12) * load(b + i + 12);
  }
  for (; i + 4 <= n; i += 4) s0 += load(a + i) * load(b + i);
  float sum = lane_sum((s0 + s1) + (s2 + s3));
  for (; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

float squared_distance(const float* a, const float* b, size_t n) {
  Lanes s0{}, s1{}, s2{}, s3{};
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const Lanes d0 = load(a + i) - load(b + i);
    const Lanes d1 = load(a + i + 4) - load(b + i + 4);
    const Lanes d2 = load(a + i + 8) - load(b + i + 8);
    const Lanes d3 = load(a + i + 12) - load(b + i + 12);
    s0 += d0 * d0;
    s1 += d1 * d1;
    s2 += d2 * d2;
    s3 += d3 * d3;
  }
  for (; i + 4 <= n; i += 4) {
    const Lanes d = load(a + i) - load(b + i);
    s0 += d * d;
  }
  float sum = lane_sum((s0 + s1) + (s2 + s3));
  for (; i < n; ++i) {
    const float d = a[i] - b[i];
    sum += d * d;
  }
  return sum;
}

ScanResult exact_scan(const float* vectors, size_t rows, size_t dimension, const float* query, Metric metric,
                      double min_score, double max_score, int64_t top_n) {
  if (metric == Metric::kInnerProduct)
    return scan<Metric::kInnerProduct>(vectors, rows, dimension, query, min_score, max_score, top_n);
  return scan<Metric::kL2>(vectors, rows, dimension, query, min_score, max_score, top_n);
}

}  // namespace kvorn
