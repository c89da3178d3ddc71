/*
 * Builds both table schemas from one template: each caller supplies its scalar columns and
 * schema() appends the shared indexed float "embedding" column of kEmbeddingDimension values,
 * stored by memory map, plus the IVFPQ retrieval settings. The page and my-docs schemas differ
 * only in the scalar list passed in.
 */
#include "vectorengine/table_schemas.h"

#include <utility>
#include <vector>

namespace velq {
namespace {

tig_gamma::FieldInfo scalar(const char* name, int32_t type) { return {name, type, false}; }

// The fields are moved into the table and the vector column is added after them, so the vector
// column always follows the scalar columns.
tig_gamma::TableInfo schema(const std::string& name, std::vector<tig_gamma::FieldInfo> fields) {
  tig_gamma::TableInfo t;
  t.name = name;
  t.fields = std::move(fields);
  tig_gamma::VectorInfo v;
  v.name = "embedding";
  v.data_type = tig_gamma::kTypeFloat;
  v.is_index = true;
  v.dimension = kEmbeddingDimension;
  v.model_id = "nomic";
  v.store_type = "Mmap";
  v.store_param = R"({"cache_size":2000})";
  v.has_source = false;
  t.vectors_info.push_back(std::move(v));
  t.indexing_size = 10000;
  t.retrieval_type = "IVFPQ";
  t.retrieval_param = R"({"ncentroids":256, "nsubvector":16})";
  return t;
}

}  // namespace

tig_gamma::TableInfo page_table_schema(const std::string& name) {
  return schema(name, {scalar("_id", tig_gamma::kTypeInteger), scalar("page_content", tig_gamma::kTypeString),
                       scalar("page_no", tig_gamma::kTypeInteger), scalar("source", tig_gamma::kTypeString)});
}

tig_gamma::TableInfo mydocs_table_schema(const std::string& name) {
  return schema(name, {scalar("_id", tig_gamma::kTypeInteger)});
}

}  // namespace velq
