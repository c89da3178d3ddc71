#pragma once
// The checked form of a table schema: what the engine itself uses of a
// TableInfo. Everything else in the TableInfo (index kind and parameters,
// store type, model name) is kept in the schema file and otherwise ignored:
// every search is an exact scan.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vectorengine/kvorn_api.h"

namespace kvorn {

inline constexpr int32_t kMinDimension = 1;
inline constexpr int32_t kMaxDimension = 4096;
inline constexpr size_t kMaxScalarColumns = 1024;

struct ScalarColumn {
  std::string name;
  int32_t type = tig_gamma::kTypeInteger;  // kTypeInteger or kTypeString
};

struct Schema {
  std::vector<ScalarColumn> scalars;  // in schema order; a stored value names its column by index
  std::string vector_name;
  uint32_t dimension = 0;

  // Index of the scalar column of that name, or -1.
  int find_scalar(std::string_view name) const;
};

// Checks a schema: exactly one vector column of type kTypeFloat and a
// dimension within [kMinDimension, kMaxDimension]; scalar columns of type
// kTypeInteger or kTypeString; every column name non-empty and unique. On
// success fills out; otherwise why says what is wrong.
bool check_schema(const tig_gamma::TableInfo& info, Schema& out, std::string& why);

}  // namespace kvorn
