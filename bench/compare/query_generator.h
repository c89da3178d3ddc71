#pragma once
// Seeded query sets drawn from the corpus vocabulary by document-frequency
// band: the same vocabulary, seed and count give the same queries.

#include <cstdint>
#include <vector>

#include "bench/compare/query.h"
#include "bench/compare/vocabulary.h"

namespace velq::bench {

struct QueryGenOptions {
  std::uint64_t seed = 42;
  std::size_t perClass = 1000;
};

// Document-frequency bands, as fractions of the page count. A rare term is on
// at least two pages (a term on one page is mostly noise: a typo, a hash).
struct Bands {
  std::uint32_t rareMax, midMin, midMax, frequentMin;
  static Bands forPages(std::uint64_t pages);
};

// perClass queries of every class that the vocabulary can fill (a class
// whose band holds no usable term is left out), classes in kQueryClasses order.
std::vector<Query> generateQueries(const Vocabulary& vocab, const QueryGenOptions& options);

}  // namespace velq::bench
