#pragma once
// The interface of the vector engine library, libkvorn.so: the records the
// service and the library exchange by address, their type codes, and the six
// entry points. The library and the service both include this one header, so
// the layouts on the two sides cannot drift apart; the service loads the
// library at run time and takes its slot types as decltype of the
// declarations below (it never links against them).
//
// Ownership: every record is owned by the caller; the library reads the
// inputs during the call and writes into the outputs it is given. A table
// handle from InitV2 is owned by the library and lives until the process
// ends. Every int result is 0 for success.

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#define KVORN_EXPORT __attribute__((visibility("default")))

namespace tig_gamma {

// Type codes of columns and values.
inline constexpr int32_t kTypeInteger = 0;  // scalar: little-endian int32 (4 bytes) or int64 (8 bytes)
inline constexpr int32_t kTypeFloat = 2;    // element type of a vector column
inline constexpr int32_t kTypeString = 4;   // scalar: bytes (UTF-8 text by convention)
inline constexpr int32_t kTypeVector = 5;   // value: consecutive little-endian 32-bit floats

// One scalar column of a schema.
struct FieldInfo {
  std::string name;
  int32_t data_type = kTypeInteger;
  bool is_index = false;
};

// One vector column of a schema.
struct VectorInfo {
  std::string name;
  int32_t data_type = kTypeFloat;
  bool is_index = false;
  int32_t dimension = 0;
  std::string model_id;
  std::string store_type;
  std::string store_param;  // JSON text
  bool has_source = false;
};

// A table schema, given to CreateTableV2.
struct TableInfo {
  std::string name;
  std::vector<FieldInfo> fields;
  std::vector<VectorInfo> vectors_info;
  int32_t indexing_size = 0;
  std::string retrieval_type;
  std::string retrieval_param;  // JSON text
  int32_t reserved_int = 0;
  std::vector<std::string> reserved_names_a;
  std::vector<std::string> reserved_names_b;
};

// One value of a document.
struct Field {
  std::string name;
  std::string value;  // raw bytes, as the type code says
  std::string source;
  int32_t datatype = kTypeInteger;
  std::vector<std::string> reserved_names;
};

// A document to add.
struct Doc {
  std::string key;
  std::vector<Field> table_fields;
  std::vector<Field> vector_fields;

  // Appends a copy: vectors to vector_fields, everything else to table_fields.
  void AddField(const Field& field) {
    if (field.datatype == kTypeVector)
      vector_fields.push_back(field);
    else
      table_fields.push_back(field);
  }
};

// One vector clause of a search. Hits count when their score lies within
// [min_score, max_score] (with a small tolerance for rounding).
struct VectorQuery {
  std::string name;
  std::string value;  // the query floats as little-endian bytes
  double min_score = std::numeric_limits<double>::lowest();
  double max_score = std::numeric_limits<double>::max();
  double boost = 1.0;
  int32_t has_boost = 1;
  std::string retrieval_type;
};

// Entries of the request's two filter lists (never used by the service).
struct RangeFilter {
  std::string field;
  std::string lower_value;
  std::string upper_value;
};
struct TermFilter {
  std::string field;
  std::string value;
};

// A search.
struct Request {
  int32_t req_num = 1;
  int32_t topn = 0;
  int32_t reserved_count = 1;
  std::vector<VectorQuery> vec_fields;
  std::vector<std::string> fields;
  std::vector<std::string> reserved_names;
  std::vector<RangeFilter> range_filters;
  std::vector<TermFilter> term_filters;
  std::string retrieval_params;  // JSON text: {"metric_type":"L2"} or {"metric_type":"InnerProduct"}
  std::string reserved_text;
  bool reserved_flag_a = true;
  int32_t reserved_int_a = 0;
  int32_t reserved_int_b = 0;
  int32_t reserved_int_c = 0;
  bool reserved_flag_b = true;
};

// One hit: its score and its fields (names and values in the same order).
struct ResultItem {
  double score = 0.0;
  std::vector<std::string> names;
  std::vector<std::string> values;
  std::string extra;
};

// The hits of one vector clause.
struct SearchResult {
  int32_t total = 0;
  int16_t result_code = 0;
  std::string msg;
  std::vector<ResultItem> result_items;
};

// Filled by DoSearchV2 and PackResultsV2.
struct Response {
  std::vector<SearchResult> results;
  std::string online_log_message;
  int64_t reserved_a = 0;
  int64_t reserved_b = 0;
  int64_t reserved_c = 0;
  int32_t reserved_d = 0;
};

}  // namespace tig_gamma

extern "C" {

// Creates both folders (0700, with parents) and returns a handle for the
// table kept in them, or null. Reads nothing yet.
KVORN_EXPORT void* InitV2(const char* log_dir, const char* data_dir);
// Checks the schema and writes it: 0 when created or when the same schema is
// already there (the table is then open), non-zero otherwise.
KVORN_EXPORT int CreateTableV2(void* table, tig_gamma::TableInfo* info);
// Adds one document; 0 once it is on disk (it survives the process being killed).
KVORN_EXPORT int AddDocV2(void* table, tig_gamma::Doc* doc);
// Exact search of one vector clause; fills response->results with one entry.
KVORN_EXPORT int DoSearchV2(void* table, tig_gamma::Request* request, tig_gamma::Response* response);
// Opens the table kept in the handle's folders: its schema and documents.
KVORN_EXPORT int LoadFromLocalV2(void* table);
// Keeps, in each hit, the fields named in the ":"-separated list, in that order.
KVORN_EXPORT void PackResultsV2(tig_gamma::Response* response, const char* fields);

}  // extern "C"
