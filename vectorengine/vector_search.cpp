/*
 * Turns a query spec into one engine search request and reduces the response to the first result's
 * total and items. search_vector_table looks the handle up through VectorTables, builds a single
 * "embedding" clause from the vector's float bytes, then calls the engine's search and its pack
 * with the wanted fields. search_close_mydocs normalises the query, searches by inner product for
 * "_id" only, and close_mydocs_ids filters the hits by score and parses their ids.
 */
#include "vectorengine/vector_search.h"

#include <charconv>

#include "vectorengine/embedding_vector.h"

namespace velq {

VectorHits search_vector_table(const VectorTables& tables, const std::string& table, const VectorQuerySpec& spec) {
  VectorHits hits;
  void* handle = tables.find(table);
  // A missing handle or engine leaves the default status no_table.
  if (!handle || !tables.engine()) return hits;
  const VectorEngine& engine = *tables.engine();

  tig_gamma::VectorQuery clause;
  clause.name = "embedding";
  clause.value = float_bytes(spec.vector);
  clause.min_score = spec.min_score;
  clause.max_score = spec.max_score;
  clause.boost = 1.0;
  clause.has_boost = 1;
  tig_gamma::Request request;
  request.req_num = 1;
  request.topn = spec.topn;
  request.reserved_count = 1;
  request.vec_fields.push_back(std::move(clause));
  request.retrieval_params = spec.metric;
  request.reserved_flag_a = true;
  request.reserved_int_a = 0;
  request.reserved_int_c = 0;
  request.reserved_flag_b = true;
  tig_gamma::Response response;
  // Any nonzero return counts as failure, and pack is not run then.
  if (engine.search(handle, &request, &response) != 0) {
    hits.status = VectorHits::Status::failed;
    return hits;
  }
  engine.pack(&response, spec.fields.c_str());
  hits.status = VectorHits::Status::ok;
  // Only results[0] is read, matching req_num 1; with no results the status is still ok, with
  // total 0 and no items.
  if (!response.results.empty()) {
    hits.total = response.results[0].total;
    hits.items = std::move(response.results[0].result_items);
  }
  return hits;
}

std::vector<int32_t> close_mydocs_ids(const std::vector<tig_gamma::ResultItem>& items) {
  std::vector<int32_t> ids;
  for (const auto& item : items) {
    // The negated comparison also skips a NaN score.
    if (!(item.score >= kCloseMyDocsScore)) continue;
    for (size_t k = 0; k < item.names.size() && k < item.values.size(); ++k) {
      if (item.names[k] != "_id") continue;
      const std::string& text = item.values[k];
      int32_t id = 0;
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
      // The whole text must be a decimal int32: "12" gives 12, while "12a" or an overflowing
      // number gives nothing; the loop stops at the first "_id" either way.
      if (ec == std::errc() && end == text.data() + text.size()) ids.push_back(id);
      break;
    }
  }
  return ids;
}

std::optional<std::vector<int32_t>> search_close_mydocs(const VectorTables& tables, const std::string& table,
                                                        std::vector<float> query, int32_t topn) {
  // Normalised in place before being moved into the spec, so the inner product is taken against
  // the normalised vector.
  normalizeFast(query.data(), query.size());
  VectorQuerySpec spec;
  spec.vector = std::move(query);
  spec.topn = topn;
  spec.min_score = 0.0;
  spec.max_score = 1.0;
  spec.metric = kMetricInnerProduct;
  spec.fields = "_id";
  VectorHits hits = search_vector_table(tables, table, spec);
  if (hits.status != VectorHits::Status::ok) return std::nullopt;
  return close_mydocs_ids(hits.items);
}

}  // namespace velq
