/*
 * Loads the engine's shared library once, resolves its six entry points, and builds schemas,
 * documents and search requests as raw host-order bytes in the engine's record types. Tests either
 * call the entry points through lib(), or use create_table and search, which chain init with
 * create and search with pack, throw on setup failures, and flatten results into an Answer of
 * scores and named text values. The field names used here ("_id", "page_no", "page_content",
 * "source", "embedding") must agree across page_schema, page_doc and request for searches to find
 * rows. random_vectors and plain_scores supply seeded data and double-precision reference scores,
 * and crash_vector and crash_text give deterministic content for each id.
 */
#include "kvorn_test_util.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "platform/dynamic_library.h"

namespace velq::test::kv {
namespace {

template <class Slot>
void resolve(const platform::LoadedLibrary& loaded, const char* name, Slot& slot) {
  // The symbol is cast to the slot's function-pointer type, and a missing symbol throws with its
  // name, so a library lacking any entry point fails the first call to lib().
  slot = reinterpret_cast<Slot>(platform::find_symbol(loaded, name));
  if (slot == nullptr) throw std::runtime_error(std::string("libkvorn.so lacks ") + name);
}

Library load() {
  const platform::LoadedLibrary loaded = platform::load_library(VELQ_KVORN_LIBRARY);
  if (!loaded.loaded()) throw std::runtime_error("cannot load " + std::string(VELQ_KVORN_LIBRARY) + ": " + loaded.message);
  Library l;
  resolve(loaded, "InitV2", l.init);
  resolve(loaded, "CreateTableV2", l.create);
  resolve(loaded, "AddDocV2", l.add);
  resolve(loaded, "DoSearchV2", l.search);
  resolve(loaded, "LoadFromLocalV2", l.load);
  resolve(loaded, "PackResultsV2", l.pack);
  return l;
}

tig_gamma::VectorInfo embedding_column(int32_t dimension) {
  tig_gamma::VectorInfo v;
  v.name = "embedding";
  // The vector column's data type is kTypeFloat; the records test shows that kTypeVector here
  // makes create refuse the schema.
  v.data_type = tig_gamma::kTypeFloat;
  v.is_index = true;
  v.dimension = dimension;
  v.model_id = "nomic";
  v.store_type = "Mmap";
  v.store_param = R"({"cache_size":2000})";
  v.has_source = false;
  return v;
}

// The given scalar fields come first, followed by exactly one vector column, "embedding"; the
// other table settings are fixed.
tig_gamma::TableInfo schema_with(const std::string& name, std::vector<tig_gamma::FieldInfo> fields,
                                 int32_t dimension) {
  tig_gamma::TableInfo t;
  t.name = name;
  t.fields = std::move(fields);
  t.vectors_info.push_back(embedding_column(dimension));
  t.indexing_size = 10000;
  t.retrieval_type = "IVFPQ";
  t.retrieval_param = R"({"ncentroids":256, "nsubvector":16})";
  return t;
}

}  // namespace

const Library& lib() {
  // The function-local static loads the library on the first call only; if load throws, the static
  // stays uninitialised and the next call tries again.
  static const Library l = load();
  return l;
}

tig_gamma::TableInfo page_schema(int32_t dimension) {
  return schema_with("pages",
                     {{"_id", tig_gamma::kTypeInteger, false},
                      {"page_content", tig_gamma::kTypeString, false},
                      {"page_no", tig_gamma::kTypeInteger, false},
                      {"source", tig_gamma::kTypeString, false}},
                     dimension);
}

tig_gamma::TableInfo mydocs_schema(int32_t dimension) {
  return schema_with("VelquarinGeneral", {{"_id", tig_gamma::kTypeInteger, false}}, dimension);
}

// Each float becomes 4 bytes in host order. The guard keeps memcpy from being handed a possibly
// null pointer when there are no values.
std::string float_bytes(const std::vector<float>& values) {
  std::string out(values.size() * 4, '\0');
  if (!values.empty()) std::memcpy(out.data(), values.data(), out.size());
  return out;
}

// These return the raw host-order bytes of the value, 8 and 4 of them; the engine reads integer
// fields by their byte count.
std::string int64_bytes(int64_t v) { return std::string(reinterpret_cast<const char*>(&v), 8); }
std::string int32_bytes(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

tig_gamma::Field field(const std::string& name, const std::string& value, int32_t type) {
  tig_gamma::Field f;
  f.name = name;
  f.value = value;
  f.datatype = type;
  return f;
}

tig_gamma::Doc page_doc(int64_t id, const std::vector<float>& vector, const std::string& content, int32_t page_no,
                        const std::string& source) {
  tig_gamma::Doc doc;
  // The key is the same 8 bytes as the _id field, and embedding is added last, after the scalar
  // fields.
  doc.key = int64_bytes(id);
  doc.AddField(field("_id", int64_bytes(id), tig_gamma::kTypeInteger));
  doc.AddField(field("page_no", int32_bytes(page_no), tig_gamma::kTypeInteger));
  doc.AddField(field("page_content", content, tig_gamma::kTypeString));
  doc.AddField(field("source", source, tig_gamma::kTypeString));
  doc.AddField(field("embedding", float_bytes(vector), tig_gamma::kTypeVector));
  return doc;
}

tig_gamma::Request request(const std::vector<float>& query, int32_t topn, double min_score, double max_score,
                           const std::string& metric) {
  tig_gamma::VectorQuery clause;
  clause.name = "embedding";
  clause.value = float_bytes(query);
  clause.min_score = min_score;
  clause.max_score = max_score;
  clause.boost = 1.0;
  clause.has_boost = 1;
  tig_gamma::Request r;
  r.req_num = 1;
  r.topn = topn;
  r.reserved_count = 1;
  r.vec_fields.push_back(clause);
  // The metric is spliced into the JSON text as is, so "L2" becomes {"metric_type":"L2"}.
  r.retrieval_params = R"({"metric_type":")" + metric + R"("})";
  r.reserved_int_a = 0;
  r.reserved_int_c = 0;
  return r;
}

std::string Hit::get(const std::string& name) const {
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return values.at(i);
  return "<none>";
}

Answer search(void* table, const tig_gamma::Request& req, const std::string& fields) {
  Answer a;
  // The request is copied because the entry point takes a non-const pointer. On a nonzero return
  // code, the Answer keeps its default total and no hits.
  tig_gamma::Request copy = req;
  tig_gamma::Response response;
  a.rc = lib().search(table, &copy, &response);
  if (a.rc != 0) return a;
  lib().pack(&response, fields.c_str());
  // Each request here carries one clause, so anything other than exactly one result throws instead
  // of being silently dropped.
  if (response.results.size() != 1) throw std::runtime_error("a search answered " + std::to_string(response.results.size()) + " results");
  a.total = response.results[0].total;
  for (const tig_gamma::ResultItem& item : response.results[0].result_items)
    a.hits.push_back({item.score, item.names, item.values});
  return a;
}

std::string data_dir(const std::string& root, const std::string& name) { return root + "/" + name + "/data"; }
std::string log_dir(const std::string& root, const std::string& name) { return root + "/" + name + "/log"; }

// Either step failing throws with the table name, so tests that expect a refusal call lib()
// themselves.
void* create_table(const std::string& root, const std::string& name, const tig_gamma::TableInfo& schema) {
  void* table = lib().init(log_dir(root, name).c_str(), data_dir(root, name).c_str());
  if (table == nullptr) throw std::runtime_error("InitV2 failed for " + name);
  tig_gamma::TableInfo copy = schema;
  if (lib().create(table, &copy) != 0) throw std::runtime_error("CreateTableV2 failed for " + name);
  return table;
}

int64_t row_count(void* table, int32_t dimension) {
  // A zero query with top n 0 under the widest L2 window lists nothing but totals every row. The
  // dimension must match the table's, and -1 marks a failed search.
  const Answer a = search(table,
                          request(std::vector<float>(static_cast<size_t>(dimension), 0.0f), 0,
                                  std::numeric_limits<double>::lowest(), std::numeric_limits<double>::max(), "L2"));
  return a.rc == 0 ? a.total : -1;
}

std::vector<std::vector<float>> random_vectors(std::mt19937& random, size_t count, size_t dimension, bool unit) {
  // Each component is standard normal. With unit set, the vector is scaled by 1/sqrt of its sum of
  // squares, computed in double, to length 1 within float rounding; an all-zero draw is left
  // unscaled.
  std::normal_distribution<float> normal;
  std::vector<std::vector<float>> out(count, std::vector<float>(dimension));
  for (auto& v : out) {
    double sum = 0;
    for (float& x : v) {
      x = normal(random);
      sum += double{x} * x;
    }
    if (unit && sum > 0) {
      const float scale = static_cast<float>(1.0 / std::sqrt(sum));
      for (float& x : v) x *= scale;
    }
  }
  return out;
}

std::vector<double> plain_scores(const std::vector<std::vector<float>>& rows, const std::vector<float>& query,
                                 bool inner_product) {
  std::vector<double> scores;
  scores.reserve(rows.size());
  for (const auto& row : rows) {
    double s = 0;
    for (size_t i = 0; i < row.size(); ++i) {
      if (inner_product) {
        s += double{row[i]} * query[i];
      } else {
        const double d = double{row[i]} - query[i];
        // L2 scores are squared distances with no square root; for example, (0.7,0,0) against
        // (1,0,0) gives 0.09.
        s += d * d;
      }
    }
    scores.push_back(s);
  }
  return scores;
}

}  // namespace velq::test::kv

namespace velq::test::kv {

std::vector<float> crash_vector(int64_t id) {
  std::vector<float> v(kCrashDimension);
  // Each component is (id*31 + i*7) mod 101 over 101, which lies in [0, 1); for id 2 and i 1 that
  // is 69/101. Component 0 is then overwritten with the id.
  for (int32_t i = 0; i < kCrashDimension; ++i) v[static_cast<size_t>(i)] = static_cast<float>((id * 31 + i * 7) % 101) / 101.0f;
  v[0] = static_cast<float>(id);  // no two documents at the same point
  return v;
}

std::string crash_text(int64_t id) {
  // Ids with id % 64 == 63 get (2 << 20) + id % 4096 bytes, so id 63 gets 2097215 bytes. Every
  // other id gets id % 50 bytes, so id 10 gets 10 bytes of 'k'.
  const size_t length = id % 64 == 63 ? static_cast<size_t>((2 << 20) + id % 4096) : static_cast<size_t>(id % 50);
  return std::string(length, static_cast<char>('a' + id % 26));
}

}  // namespace velq::test::kv
