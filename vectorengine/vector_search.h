#pragma once
// The one search of a vector table, for "/search", "/searchContext" and the
// agent consumer: one "embedding" clause, then the hits packed down to the
// wanted fields.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vectorengine/kvorn_api.h"
#include "vectorengine/vector_tables.h"

namespace velq {

inline constexpr const char* kMetricL2 = R"({"metric_type":"L2"})";
inline constexpr const char* kMetricInnerProduct = R"({"metric_type":"InnerProduct"})";
// The my-docs hits that count as close to a query (inner product).
inline constexpr double kCloseMyDocsScore = 0.7;

struct VectorQuerySpec {
  std::vector<float> vector;
  int32_t topn = 10;
  double min_score = 0.0;
  double max_score = 1.0;
  std::string metric = kMetricInnerProduct;
  // Wanted fields joined by ":", e.g. "page_no:page_content:source".
  std::string fields = "_id";
};

struct VectorHits {
  enum class Status { no_table, failed, ok };
  Status status = Status::no_table;
  int32_t total = 0;
  std::vector<tig_gamma::ResultItem> items;  // packed: only the wanted fields
};

// Looks the table up (no_table when it is not open), searches it, packs.
VectorHits search_vector_table(const VectorTables& tables, const std::string& table, const VectorQuerySpec& spec);

// The "_id" values, as decimal numbers, of the hits scoring at least
// kCloseMyDocsScore, in hit order; a hit without a readable "_id" is left out.
std::vector<int32_t> close_mydocs_ids(const std::vector<tig_gamma::ResultItem>& items);

// The normalised query searched in a my-docs table for close hits: the
// ids, or nullopt when the table is not open or the search failed.
std::optional<std::vector<int32_t>> search_close_mydocs(const VectorTables& tables, const std::string& table,
                                                        std::vector<float> query, int32_t topn);

}  // namespace velq
