#pragma once
// The context of a collection task: a library search for the task's prompt,
// limited to the task's papers and, when the vector table and the embedding
// server are ready, fused with the pages a vector search finds for it.
//
// The vector side is reached through two small interfaces so that the
// consumer does not depend on the vector engine (host/ wires the real ones)
// and tests can inject both. Every failure of the vector side (not ready, an
// embedding that throws or has the wrong length, a search that throws) falls
// back to the text-only search, silently; a failure of the library search
// itself propagates to the caller.

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "textindex/searcher.h"

namespace velq::ai {

// Numbers in a query vector.
inline constexpr size_t kQueryVectorLength = 768;
// Pages the collection search returns.
inline constexpr int32_t kCollectionSearchSize = 10;
// Vector hits scoring below this are ignored.
inline constexpr double kVectorScoreThreshold = 0.7;
inline constexpr double kCollectionMinShouldMatch = 0.5;

// Turns the prompt into a query vector (the embedding server). May throw.
class QueryEmbedder {
 public:
  virtual ~QueryEmbedder() = default;
  // False while the server is not known to be up: no request is made.
  virtual bool ready() const = 0;
  virtual std::vector<float> embed(const std::string& text) = 0;
};

struct VectorHit {
  double score = 0;
  std::string id;  // the hit's "_id" field as text
};

// Searches the library's vector table. May throw.
class VectorSearch {
 public:
  virtual ~VectorSearch() = default;
  // False while the table is not open: no search is made.
  virtual bool ready() const = 0;
  // The best topN hits for a raw (not yet normalised) query vector, best
  // first; the implementation normalises it as the table's vectors are.
  virtual std::vector<VectorHit> search(const std::vector<float>& query, int32_t topN) = 0;
};

// search_all_fields on the shared library index, or a stand-in in tests.
using LibrarySearch = std::function<nlohmann::json(const std::string& query, int32_t topK,
                                                   const std::vector<int32_t>& vectorIds, double minShouldMatch,
                                                   const Searcher::Filters& filters)>;

struct CollectionSearch {
  QueryEmbedder* embedder = nullptr;     // null: text-only
  VectorSearch* vector_search = nullptr;  // null: text-only
  LibrarySearch library_search;          // required
};

// The page ids of the hits scoring at least kVectorScoreThreshold, in hit
// order; a hit whose id is not a decimal int32 is skipped.
std::vector<int32_t> vector_page_ids(const std::vector<VectorHit>& hits);

// The vector side's page ids for the prompt; empty on any failure of it.
std::vector<int32_t> vector_ids_for(const CollectionSearch& search, const std::string& prompt);

// The library search result for the prompt, filtered to the papers' keys, as
// compact JSON text (invalid UTF-8 replaced): "[]" when nothing is found.
std::string collection_context(const CollectionSearch& search, const std::string& prompt,
                               const std::vector<std::string>& paper_keys);

}  // namespace velq::ai
