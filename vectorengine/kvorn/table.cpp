/*
 * Implements one table over a data folder: a schema file, a rows file and an in-memory copy of
 * every row. create and load bring the table up through open_from_disk, which reads and checks the
 * schema, replays the rows into OpenTable, cuts a torn tail and opens the appender. add builds one
 * framed record, appends it and then mirrors it in memory. search scans the in-memory vectors
 * under a shared lock while add, create and load take the exclusive lock, with a turnstile mutex
 * so that waiting writers are not starved by readers.
 */
#include "vectorengine/kvorn/table.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "platform/durable_io.h"
#include "platform/file_system.h"
#include "platform/regular_file.h"
#include "vectorengine/kvorn/byte_codec.h"
#include "vectorengine/kvorn/crc32.h"
#include "vectorengine/kvorn/exact_scan.h"
#include "vectorengine/kvorn/row_log.h"
#include "vectorengine/kvorn/schema.h"
#include "vectorengine/kvorn/table_format.h"

namespace kvorn {

// Above this a request is refused rather than answered: no caller wants a
// million hits, and the answer would be built in memory.
inline constexpr int64_t kMaxTopN = int64_t{1} << 20;

// The state of an open table, replaced whole by open_from_disk and reached only through
// Table::open_.
struct OpenTable {
  Schema schema;
  std::string schema_body;
  uint32_t schema_crc = 0;
  std::vector<float> vectors;         // row i at [i × dimension, (i + 1) × dimension)
  std::string scalar_arena;           // each row's scalar section, back to back
  std::vector<uint64_t> scalar_ends;  // end of row i's section in scalar_arena
  RowAppender appender;

  // scalar_ends gets one entry per row, so its size is the row count.
  size_t rows() const { return scalar_ends.size(); }

  // Row 0 starts at 0 and each later row at the previous row's end. For example, with ends {5,
  // 12}, row 1 is bytes [5, 12).
  std::string_view scalars_of(size_t row) const {
    const uint64_t begin = row == 0 ? 0 : scalar_ends[row - 1];
    return std::string_view(scalar_arena).substr(begin, scalar_ends[row] - begin);
  }

  // Makes room for one more row of that scalar size, so that push_row
  // cannot fail once its record is on disk.
  void reserve_row(size_t scalar_bytes) {
    // Doubling when growing keeps repeated adds amortised. Reserving only what is needed would
    // reallocate on every row.
    auto grow = [](auto& v, size_t need) {
      if (v.capacity() < need) v.reserve(std::max(need, v.capacity() * 2));
    };
    grow(vectors, vectors.size() + schema.dimension);
    grow(scalar_arena, scalar_arena.size() + scalar_bytes);
    grow(scalar_ends, scalar_ends.size() + 1);
  }

  // Copies the vector and scalar bytes out of the record, so record may point into a temporary
  // buffer.
  void push_row(const RecordView& record) {
    const size_t at = vectors.size();
    vectors.resize(at + schema.dimension);
    // record.vector is the raw bytes, dimension × 4 of them, so this fills exactly the dimension
    // floats just added.
    std::memcpy(vectors.data() + at, record.vector.data(), record.vector.size());
    scalar_arena.append(record.scalars);
    scalar_ends.push_back(scalar_arena.size());
  }
};

namespace {

// Integers are stored as 4 or 8 bytes, as add enforces, and any size other than 4 is read as 8.
std::string decimal_of(std::string_view bytes) {
  if (bytes.size() == 4) {
    int32_t v;
    std::memcpy(&v, bytes.data(), 4);
    return std::to_string(v);
  }
  int64_t v;
  std::memcpy(&v, bytes.data(), 8);
  return std::to_string(v);
}

// Only whole 4-byte groups are checked; callers have already required a size of dimension × 4.
bool all_finite(std::string_view float_bytes) {
  for (size_t i = 0; i + 4 <= float_bytes.size(); i += 4) {
    float f;
    std::memcpy(&f, float_bytes.data() + i, 4);
    if (!std::isfinite(f)) return false;
  }
  return true;
}

bool parse_metric(const std::string& params, Metric& metric, std::string& why) {
  // Parsing without exceptions returns a discarded value on bad JSON, which is caught below
  // together with a valid non-object. For example, {"metric_type": "L2"} selects the squared
  // distance.
  const nlohmann::json json = nlohmann::json::parse(params, nullptr, false);
  if (json.is_discarded() || !json.is_object()) {
    why = "the retrieval parameters are not a JSON object";
    return false;
  }
  const auto it = json.find("metric_type");
  if (it == json.end() || !it->is_string()) {
    why = "the retrieval parameters name no metric_type";
    return false;
  }
  const std::string& name = it->get_ref<const std::string&>();
  if (name == "InnerProduct") {
    metric = Metric::kInnerProduct;
  } else if (name == "L2") {
    metric = Metric::kL2;
  } else {
    why = "unknown metric \"" + name + "\"";
    return false;
  }
  return true;
}

// A missing file is kept apart from an unreadable one: only a missing schema lets create write a
// new one.
enum class SchemaRead { kRead, kMissing, kUnreadable };

SchemaRead read_schema(const std::string& path, tig_gamma::TableInfo& info, std::string& body, std::string& why) {
  std::vector<uint8_t> bytes;
  const int error = velq::platform::read_regular_file(path, kMaxSchemaFileBytes, bytes);
  if (error == ENOENT) return SchemaRead::kMissing;
  if (error != 0) {
    why = "cannot read " + path + ": " + std::strerror(error);
    return SchemaRead::kUnreadable;
  }
  const std::string_view file(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!decode_schema_file(file, info, body, why)) {
    why = path + ": " + why;
    return SchemaRead::kUnreadable;
  }
  return SchemaRead::kRead;
}

}  // namespace

class Table::ExclusiveLock {
 public:
  // turn_ is declared first, so the turnstile is taken before the writer lock and held for the
  // whole section. Readers arriving meanwhile wait on the turnstile instead of slipping in ahead
  // of this writer.
  explicit ExclusiveLock(Table& t) : turn_(t.turnstile_), lock_(t.mutex_) {}

 private:
  std::lock_guard<std::mutex> turn_;
  std::unique_lock<std::shared_mutex> lock_;
};

class Table::SharedLock {
 public:
  explicit SharedLock(Table& t) : lock_(t.mutex_, std::defer_lock) {
    // The turnstile is held only while the shared lock is taken, so readers run together but queue
    // behind any writer that holds the turnstile.
    std::lock_guard<std::mutex> turn(t.turnstile_);
    lock_.lock();
  }

 private:
  std::shared_lock<std::shared_mutex> lock_;
};

Table::Table(std::string log_dir, std::string data_dir)
    : data_dir_(std::move(data_dir)), diagnostics_(std::move(log_dir)) {}

Table::~Table() = default;

// Every refusal goes through here, so it is logged with the folder and the entry point gets 1, its
// failure value.
int Table::fail(const std::string& what) {
  diagnostics_.line(data_dir_ + ": " + what);
  return 1;
}

// Idempotent for the same schema: an open table, or a folder whose stored schema has the same
// encoded body, returns 0. Any other schema is refused.
int Table::create(const tig_gamma::TableInfo& info) {
  ExclusiveLock lock(*this);
  Schema schema;
  std::string why;
  if (!check_schema(info, schema, why)) return fail("CreateTableV2 refused: " + why);
  const std::string body = encode_schema_body(info);
  // The comparison is on the encoded body, so any difference in the TableInfo that
  // encode_schema_body keeps counts as another schema.
  if (open_) return open_->schema_body == body ? 0 : fail("CreateTableV2 refused: the table has another schema");

  const std::string schema_path = data_dir_ + "/" + kSchemaFileName;
  tig_gamma::TableInfo existing;
  std::string existing_body;
  switch (read_schema(schema_path, existing, existing_body, why)) {
    case SchemaRead::kRead:
      if (existing_body != body) return fail("CreateTableV2 refused: the table has another schema");
      return open_from_disk();
    case SchemaRead::kUnreadable:
      return fail("CreateTableV2 refused, the schema there is unreadable: " + why);
    case SchemaRead::kMissing:
      break;
  }
  // Rows without a schema cannot be read by anyone: never pair them with a
  // schema they may not belong to.
  const std::string rows_path = data_dir_ + "/" + kRowsFileName;
  // Any result other than ENOENT means the rows file is there or cannot be checked, and both are
  // refused.
  if (velq::platform::open_regular_file(rows_path).error != ENOENT)
    return fail("CreateTableV2 refused: " + rows_path + " exists without a schema; left in place");
  // The schema is written before the rows file exists, and open_from_disk then creates the rows
  // header that carries this schema's CRC.
  if (const int error = velq::platform::write_file_atomically(schema_path, encode_schema_file(body), 0600))
    return fail("cannot write " + schema_path + ": " + std::strerror(error));
  return open_from_disk();
}

int Table::load() {
  ExclusiveLock lock(*this);
  return open_from_disk();
}

int Table::open_from_disk() {
  // The old state is dropped first, so a failed load leaves the table closed rather than on stale
  // rows.
  open_.reset();
  const std::string schema_path = data_dir_ + "/" + kSchemaFileName;
  const std::string rows_path = data_dir_ + "/" + kRowsFileName;
  auto state = std::make_unique<OpenTable>();
  tig_gamma::TableInfo info;
  std::string why;
  switch (read_schema(schema_path, info, state->schema_body, why)) {
    case SchemaRead::kMissing:
      return fail("no schema (" + schema_path + " is missing): the table stays closed");
    case SchemaRead::kUnreadable:
      return fail("the schema is unreadable, the table stays closed: " + why);
    case SchemaRead::kRead:
      break;
  }
  // The stored schema is checked again, since the file on disk may hold what create would have
  // refused.
  if (!check_schema(info, state->schema, why)) return fail("the stored schema is refused: " + why);
  // The rows header carries this CRC, so a rows file written under another schema is refused by
  // check_rows_header.
  state->schema_crc = crc32(state->schema_body);
  const uint32_t dimension = state->schema.dimension;

  velq::platform::RegularFile probe = velq::platform::open_regular_file(rows_path);
  if (probe.error == ENOENT) {
    const int error = velq::platform::write_file_atomically(
        rows_path, encode_rows_header(dimension, state->schema_crc), 0600);
    if (error != 0) return fail("cannot create " + rows_path + ": " + std::strerror(error));
  } else if (probe.ok()) {
    // An upper bound of the row count: every record holds at least its
    // framing, an empty key, a scalar count and the vector.
    const uint64_t smallest = kRecordHeaderBytes + kRecordTrailerBytes + 6 + uint64_t{dimension} * 4;
    // Reserving up front avoids regrowing the vectors during the replay. For example, with
    // dimension 4 each record is at least framing + 6 + 16 bytes, and the file size divided by
    // that bounds the row count. The 6 is the 4-byte key length and the 2-byte scalar count.
    const uint64_t most_rows = probe.size / smallest;
    state->vectors.reserve(static_cast<size_t>(most_rows * dimension));
    state->scalar_ends.reserve(static_cast<size_t>(most_rows));
  }
  // Closes the probe's descriptor; replay_rows opens the file itself.
  probe = {};

  OpenTable& t = *state;
  // The payload view is valid only during the callback, and push_row copies it.
  const ReplayOutcome replay =
      replay_rows(rows_path, dimension, t.schema_crc, [&t](std::string_view payload, std::string& why) {
        RecordView record;
        if (!decode_payload(payload, t.schema, record, why)) return false;
        t.push_row(record);
        return true;
      });
  if (!replay.ok) return fail("load failed, nothing was changed: " + replay.why);
  // The torn tail is cut and synced before the appender opens, since the appender requires the
  // file to be exactly good_end bytes.
  if (replay.good_end < replay.file_size) {
    if (!velq::platform::truncate_path(rows_path, replay.good_end) || !velq::platform::sync_path(rows_path))
      return fail("cannot cut the torn tail of " + rows_path + ": " + std::strerror(errno));
    diagnostics_.line(data_dir_ + ": cut a torn tail of " + std::to_string(replay.file_size - replay.good_end) +
                      " bytes after " + std::to_string(replay.records) + " records");
  }
  if (t.appender.open(rows_path, replay.good_end, why) != 0) return fail(why);
  // The table becomes open only after every step has succeeded.
  open_ = std::move(state);
  return 0;
}

int Table::add(const tig_gamma::Doc& doc) {
  ExclusiveLock lock(*this);
  if (!open_) return fail("AddDocV2 refused: the table is not open (no schema loaded or created)");
  OpenTable& t = *open_;
  const Schema& schema = t.schema;

  const tig_gamma::Field* vector = nullptr;
  // Vector fields with other names are skipped, but an empty name anywhere is refused.
  for (const tig_gamma::Field& field : doc.vector_fields) {
    if (field.name.empty()) return fail("AddDocV2 refused: a vector field has an empty name");
    if (field.name != schema.vector_name) continue;
    if (vector != nullptr) return fail("AddDocV2 refused: two values for the vector column");
    vector = &field;
  }
  if (vector == nullptr) return fail("AddDocV2 refused: no value for the vector column \"" + schema.vector_name + "\"");
  if (vector->datatype != tig_gamma::kTypeVector)
    return fail("AddDocV2 refused: the vector value has the type code " + std::to_string(vector->datatype));
  if (vector->value.size() != size_t{schema.dimension} * 4)
    return fail("AddDocV2 refused: " + std::to_string(vector->value.size()) + " vector bytes for a table of dimension " +
                std::to_string(schema.dimension));
  if (!all_finite(vector->value)) return fail("AddDocV2 refused: the vector holds a value that is not finite");

  std::vector<std::pair<uint16_t, const std::string*>> scalars;
  for (const tig_gamma::Field& field : doc.table_fields) {
    if (field.name.empty()) return fail("AddDocV2 refused: a field has an empty name");
    const int column = schema.find_scalar(field.name);
    // Fields the schema does not name are dropped silently, while a field it does name must match
    // its column's type.
    if (column < 0) continue;  // not in the schema: ignored
    const int32_t type = schema.scalars[static_cast<size_t>(column)].type;
    if (field.datatype != type)
      return fail("AddDocV2 refused: the field \"" + field.name + "\" has the type code " +
                  std::to_string(field.datatype) + ", its column " + std::to_string(type));
    if (type == tig_gamma::kTypeInteger && field.value.size() != 4 && field.value.size() != 8)
      return fail("AddDocV2 refused: the integer \"" + field.name + "\" has " + std::to_string(field.value.size()) +
                  " bytes (4 or 8 expected)");
    scalars.emplace_back(static_cast<uint16_t>(column), &field.value);
  }
  // Sorting by column index gives the stored order and puts any repeated column next to itself,
  // where adjacent_find finds it.
  std::sort(scalars.begin(), scalars.end());
  if (std::adjacent_find(scalars.begin(), scalars.end(),
                         [](const auto& a, const auto& b) { return a.first == b.first; }) != scalars.end())
    return fail("AddDocV2 refused: a field is given twice");

  // The size is computed before building the record: framing, a 4-byte key length plus the key, a
  // 2-byte scalar count and the vector. Each scalar adds 6 bytes, a 2-byte column and a 4-byte
  // length, plus its value.
  uint64_t size = kRecordHeaderBytes + 4 + doc.key.size() + 2 + vector->value.size() + kRecordTrailerBytes;
  for (const auto& [column, value] : scalars) size += 6 + value->size();
  // The limit applies to the payload, without the framing.
  if (size - kRecordHeaderBytes - kRecordTrailerBytes > kMaxRecordBytes)
    return fail("AddDocV2 refused: the document takes " + std::to_string(size) + " bytes");

  // The record starts with room for the header, which frame_record fills once the payload is
  // complete.
  std::string record(kRecordHeaderBytes, '\0');
  record.reserve(static_cast<size_t>(size));
  put_bytes(record, doc.key);
  const size_t scalars_start = record.size();
  put_u16(record, static_cast<uint16_t>(scalars.size()));
  for (const auto& [column, value] : scalars) {
    put_u16(record, column);
    put_bytes(record, *value);
  }
  const size_t scalars_end = record.size();
  record.append(vector->value);
  frame_record(record);

  // Reserved before the append, so once the record is on disk push_row has no allocation to fail
  // and memory cannot fall behind the file.
  t.reserve_row(scalars_end - scalars_start);
  std::string why;
  if (t.appender.append(record, why) != 0) return fail("AddDocV2 failed: " + why);
  // A non-empty why after a successful append carries a failed data sync, which is logged but does
  // not fail the add.
  if (!why.empty()) diagnostics_.line(data_dir_ + ": " + why);
  RecordView view;
  // The in-memory row is taken from the same bytes that were written, so it matches what a later
  // replay would decode.
  view.scalars = std::string_view(record).substr(scalars_start, scalars_end - scalars_start);
  view.vector = vector->value;
  t.push_row(view);
  return 0;
}

// Runs under the shared lock, so searches run concurrently with each other but never with add,
// create or load. The response is changed only on success.
int Table::search(const tig_gamma::Request& request, tig_gamma::Response& response) {
  SharedLock lock(*this);
  if (!open_) return fail("DoSearchV2 refused: the table is not open (no schema loaded or created)");
  const OpenTable& t = *open_;
  if (request.vec_fields.size() != 1)
    return fail("DoSearchV2 refused: " + std::to_string(request.vec_fields.size()) + " vector clauses (one expected)");
  const tig_gamma::VectorQuery& clause = request.vec_fields.front();
  if (clause.name != t.schema.vector_name)
    return fail("DoSearchV2 refused: the clause names the column \"" + clause.name + "\"");
  if (clause.value.size() != size_t{t.schema.dimension} * 4)
    return fail("DoSearchV2 refused: " + std::to_string(clause.value.size()) + " query bytes for a table of dimension " +
                std::to_string(t.schema.dimension));
  if (!all_finite(clause.value)) return fail("DoSearchV2 refused: the query holds a value that is not finite");
  if (std::isnan(clause.min_score) || std::isnan(clause.max_score))
    return fail("DoSearchV2 refused: a score bound is not a number");
  // A top n of zero or below is not refused: the scan keeps no hits but still counts the rows in
  // the window.
  if (request.topn > kMaxTopN) return fail("DoSearchV2 refused: top n " + std::to_string(request.topn));
  Metric metric;
  std::string why;
  if (!parse_metric(request.retrieval_params, metric, why)) return fail("DoSearchV2 refused: " + why);

  // The query bytes need not be aligned for floats.
  std::vector<float> query(t.schema.dimension);
  std::memcpy(query.data(), clause.value.data(), clause.value.size());
  // The NaN bounds are refused above; infinite bounds pass, so ±infinity makes an open-ended
  // window.
  const ScanResult scan = exact_scan(t.vectors.data(), t.rows(), t.schema.dimension, query.data(), metric,
                                     clause.min_score, clause.max_score, request.topn);

  tig_gamma::SearchResult result;
  // The count is clamped to the int32 field. For example, 3,000,000,000 matching rows report
  // 2,147,483,647.
  result.total = static_cast<int32_t>(std::min<int64_t>(scan.total, std::numeric_limits<int32_t>::max()));
  result.result_items.reserve(scan.best.size());
  for (const ScanHit& hit : scan.best) {
    tig_gamma::ResultItem item;
    item.score = hit.score;
    // Names and values come out in stored column order, with integers turned into decimal text.
    for_each_scalar(t.scalars_of(hit.row), [&](uint16_t column, std::string_view value) {
      const ScalarColumn& c = t.schema.scalars[column];
      item.names.push_back(c.name);
      item.values.push_back(c.type == tig_gamma::kTypeInteger ? decimal_of(value) : std::string(value));
    });
    result.result_items.push_back(std::move(item));
  }
  // Any earlier results in the response are replaced by this single result.
  response.results.clear();
  response.results.push_back(std::move(result));
  return 0;
}

}  // namespace kvorn
