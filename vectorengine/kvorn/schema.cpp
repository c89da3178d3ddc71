/*
 * Validates a TableInfo into a Schema, checking it in this order: the vector column count, the
 * scalar column count, the vector type and dimension, then the names and types. The first rule
 * broken sets why and stops the check. out changes only when every rule holds.
 */
#include "vectorengine/kvorn/schema.h"

#include <set>

namespace kvorn {

// A linear search, so it returns the first column of that name; check_schema makes names unique.
int Schema::find_scalar(std::string_view name) const {
  for (size_t i = 0; i < scalars.size(); ++i)
    if (scalars[i].name == name) return static_cast<int>(i);
  return -1;
}

bool check_schema(const tig_gamma::TableInfo& info, Schema& out, std::string& why) {
  if (info.vectors_info.size() != 1) {
    why = "a table needs exactly one vector column, not " + std::to_string(info.vectors_info.size());
    return false;
  }
  if (info.fields.size() > kMaxScalarColumns) {
    why = "too many scalar columns: " + std::to_string(info.fields.size());
    return false;
  }
  const tig_gamma::VectorInfo& vector = info.vectors_info.front();
  if (vector.data_type != tig_gamma::kTypeFloat) {
    why = "the vector column's type code is " + std::to_string(vector.data_type) + ", not 2 (float)";
    return false;
  }
  if (vector.dimension < kMinDimension || vector.dimension > kMaxDimension) {
    why = "the vector dimension " + std::to_string(vector.dimension) + " is outside 1 to 4096";
    return false;
  }
  // The views point into info's strings and stay valid while this function runs.
  std::set<std::string_view> names;
  auto unique_name = [&](const std::string& name) {
    if (name.empty()) {
      why = "a column has an empty name";
      return false;
    }
    if (!names.insert(name).second) {
      why = "the column name \"" + name + "\" is used twice";
      return false;
    }
    return true;
  };
  // The vector name goes into the same set as the scalar names, so no scalar column may share it.
  if (!unique_name(vector.name)) return false;
  // Built apart from out and moved into it only at the end, so a refused schema leaves out as it
  // was.
  Schema schema;
  for (const tig_gamma::FieldInfo& field : info.fields) {
    if (!unique_name(field.name)) return false;
    if (field.data_type != tig_gamma::kTypeInteger && field.data_type != tig_gamma::kTypeString) {
      why = "the scalar column \"" + field.name + "\" has the type code " + std::to_string(field.data_type) +
            " (0 or 4 expected)";
      return false;
    }
    // The push order is the schema order, and a stored scalar names its column by this index, so
    // reordering the fields changes how existing rows decode.
    schema.scalars.push_back({field.name, field.data_type});
  }
  schema.vector_name = vector.name;
  schema.dimension = static_cast<uint32_t>(vector.dimension);
  out = std::move(schema);
  return true;
}

}  // namespace kvorn
