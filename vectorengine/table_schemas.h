#pragma once
// The two kinds of vector table the service creates. Both have one
// 768-float "embedding" column; they differ in their scalar columns.

#include <string>

#include "vectorengine/kvorn_api.h"

namespace velq {

inline constexpr int32_t kEmbeddingDimension = 768;

// A table named by a client of "/add": "_id", "page_content", "page_no",
// "source", then the vector column.
tig_gamma::TableInfo page_table_schema(const std::string& name);

// The library's and the private library's tables: "_id" and the vector.
tig_gamma::TableInfo mydocs_table_schema(const std::string& name);

}  // namespace velq
