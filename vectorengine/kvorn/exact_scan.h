#pragma once
// The exact search: one pass over the contiguous vectors of a table, scoring
// every row, counting the rows whose score lies in the window and keeping the
// best top n of them.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kvorn {

enum class Metric {
  kInnerProduct,  // dot product, higher is closer
  kL2,            // squared Euclidean distance, lower is closer
};

// Scores within this much of the window's edges still count: a score is
// computed in single precision and a bound is often the exact value of the
// ideal score (1.0 for a unit vector against itself).
inline constexpr double kWindowSlack = 1e-6;

struct ScanHit {
  float score;
  uint32_t row;
};

struct ScanResult {
  int64_t total = 0;            // rows scoring within the window
  std::vector<ScanHit> best;    // the best top n of them, best first; ties by row
};

// Scores rows 0..rows-1 of vectors (rows × dimension floats) against query.
// top_n <= 0 keeps no hit but still counts.
ScanResult exact_scan(const float* vectors, size_t rows, size_t dimension, const float* query, Metric metric,
                      double min_score, double max_score, int64_t top_n);

// The two scores of one row, as exact_scan computes them (also for tests).
float dot_product(const float* a, const float* b, size_t n);
float squared_distance(const float* a, const float* b, size_t n);

}  // namespace kvorn
