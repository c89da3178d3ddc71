/*
 * Adapts the host's vector services to the ai interfaces. The embedder asks the embedding client
 * and throws when no vector comes back. The search normalises the query, runs an inner-product
 * search on kMyDocsVecDB between scores 0 and 1, and returns score and "_id" pairs. Both objects
 * are function-local statics handed out by pointer.
 */
#include "host/agent_vector_side.h"

#include <stdexcept>
#include <utility>

#include "host/vector_services.h"
#include "vectorengine/embedding_flags.h"
#include "vectorengine/embedding_vector.h"
#include "vectorengine/vector_search.h"
#include "vectorengine/vector_tables.h"

namespace velq {
namespace {

// The embedding server's "/embedding", with the vector client's timeout.
class EmbeddingServerEmbedder final : public ai::QueryEmbedder {
 public:
  // Readiness is only the shared is_embedding_server_ok flag.
  bool ready() const override { return is_embedding_server_ok; }
  std::vector<float> embed(const std::string& text) override {
    EmbeddingReply reply = embedding_client().embedding(text);
    if (!reply.vector)
      throw std::runtime_error(reply.failure.empty() ? "the embedding reply has another shape" : reply.failure);
    return std::move(*reply.vector);
  }
};

// The library's table: the query normalised as the table's vectors are,
// searched by inner product, packed down to "_id".
class LibraryTableSearch final : public ai::VectorSearch {
 public:
  // Ready only while the engines hold the library table.
  bool ready() const override { return vdb_engines().find(kMyDocsVecDB) != nullptr; }
  std::vector<ai::VectorHit> search(const std::vector<float>& query, int32_t topN) override {
    VectorQuerySpec spec;
    spec.vector = query;
    // Normalises the copy in spec, not the caller's query.
    normalizeFast(spec.vector.data(), spec.vector.size());
    spec.topn = topN;
    spec.min_score = 0.0;
    spec.max_score = 1.0;
    spec.metric = kMetricInnerProduct;
    spec.fields = "_id";
    VectorHits hits = search_vector_table(vdb_engines(), kMyDocsVecDB, spec);
    if (hits.status != VectorHits::Status::ok) throw std::runtime_error("the vector search failed");
    std::vector<ai::VectorHit> out;
    // names and values run in parallel, and only indices within both are read. A hit with names
    // {"_id"}, values {"42"} and score 0.8 gives {0.8, "42"}; a hit without "_id" gives nothing.
    for (const auto& item : hits.items)
      for (size_t k = 0; k < item.names.size() && k < item.values.size(); ++k)
        if (item.names[k] == "_id") out.push_back({item.score, item.values[k]});
    return out;
  }
};

}  // namespace

ai::QueryEmbedder* agent_query_embedder() {
  static EmbeddingServerEmbedder embedder;
  return &embedder;
}

ai::VectorSearch* agent_vector_search() {
  static LibraryTableSearch search;
  return &search;
}

}  // namespace velq
