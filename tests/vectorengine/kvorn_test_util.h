#pragma once
// The vector engine library as the service meets it: loaded from the built
// file at run time and called through the host's slot types; plus the
// records the service sends (its page and my-docs tables) and a
// plain reference scan to hold the engine's answers against.

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "host/vector_engine_slots.h"

namespace velq::test::kv {

struct Library {
  InitV2FuncType init = nullptr;
  CreateTableV2FuncType create = nullptr;
  AddDocV2FuncType add = nullptr;
  DoSearchV2FuncType search = nullptr;
  LoadFromLocalV2FuncType load = nullptr;
  PackResultsV2FuncType pack = nullptr;
};

// Loaded once per process; throws std::runtime_error when the library or
// one of its entry points is missing.
const Library& lib();

// The two schemas the service creates, with another dimension when asked.
tig_gamma::TableInfo page_schema(int32_t dimension = 768);
tig_gamma::TableInfo mydocs_schema(int32_t dimension = 768);

std::string float_bytes(const std::vector<float>& values);
std::string int64_bytes(int64_t v);
std::string int32_bytes(int32_t v);
tig_gamma::Field field(const std::string& name, const std::string& value, int32_t type);

// A page-table document: "_id" (8 bytes), "page_no" (4 bytes),
// "page_content", "source", "embedding", key = the "_id" bytes.
tig_gamma::Doc page_doc(int64_t id, const std::vector<float>& vector, const std::string& content = "text",
                        int32_t page_no = 1, const std::string& source = "src");

// A search as the service sends it: one "embedding" clause.
tig_gamma::Request request(const std::vector<float>& query, int32_t topn, double min_score, double max_score,
                           const std::string& metric);

struct Hit {
  double score = 0;
  std::vector<std::string> names;
  std::vector<std::string> values;
  // The value of a field, or "<none>".
  std::string get(const std::string& name) const;
};
struct Answer {
  int rc = -1;
  int32_t total = -1;
  std::vector<Hit> hits;
};
// DoSearchV2, then PackResultsV2 with fields.
Answer search(void* table, const tig_gamma::Request& req, const std::string& fields = "_id");

// A table handle for log_dir and data_dir under root/name, created with the
// schema (0 expected from both calls, else it throws).
void* create_table(const std::string& root, const std::string& name, const tig_gamma::TableInfo& schema);
std::string data_dir(const std::string& root, const std::string& name);
std::string log_dir(const std::string& root, const std::string& name);

// Rows in the table by a search that counts everything (-1 when it fails).
int64_t row_count(void* table, int32_t dimension);

// Seeded random vectors; unit length when asked.
std::vector<std::vector<float>> random_vectors(std::mt19937& random, size_t count, size_t dimension, bool unit);

// The plain scan: double accumulation, every score kept.
std::vector<double> plain_scores(const std::vector<std::vector<float>>& rows, const std::vector<float>& query,
                                 bool inner_product);

}  // namespace velq::test::kv

namespace velq::test::kv {

// The crash test's documents, known to the child and the checks alike.
inline constexpr int32_t kCrashDimension = 16;
std::vector<float> crash_vector(int64_t id);
std::string crash_text(int64_t id);

}  // namespace velq::test::kv
