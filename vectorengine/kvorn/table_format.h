#pragma once
// The files of one table, in the data folder given to InitV2. All integers
// are little-endian; CRC is CRC-32 (crc32.h).
//
// table.schema: the schema, written once through a temporary file in the same
// folder, fsync and rename, never changed afterwards.
//   "KVSCHEMA" | u32 version (1) | u32 body length B | body (B bytes) | u32 CRC of body
//   body: every member of the TableInfo in declaration order; a string is a
//   u32 length and its bytes, an int32 4 bytes, a bool one byte (0 or 1), a
//   list a u32 count and its entries. Two schemas are the same schema when
//   their bodies are equal.
//   A schema file that is short, or has another magic, version, length or
//   CRC, is unreadable: the table does not open and no file is changed.
//
// table.rows: the document log, append-only.
//   header, 24 bytes, written whole (temporary file and rename) before the
//   first record:
//     "KVROWLOG" | u32 version (1) | u32 dimension | u32 CRC of the schema body
//     | u32 CRC of the 20 bytes before it
//   then one record per added document, each written by one write:
//     u32 payload length L | u32 CRC of those 4 length bytes | payload (L bytes)
//     | u32 CRC of the payload
//   payload:
//     u32 key length | key bytes
//     u16 scalar count S, then S times: u16 column index (schema order,
//       ascending, each at most once) | u32 value length | value bytes
//       (an integer column's value is 4 or 8 bytes)
//     dimension × f32: the vector
//   A reader at the start of a record with R bytes left:
//     R == 0                                     the end;
//     R < 8, or the R bytes are all zero, or an intact length with
//       8 + L + 4 > R                            a torn tail: an append cut short by a
//                                                kill or a crash; the file is cut back to
//                                                the record's start once every record
//                                                before it has been read;
//     a length CRC that fails on non-zero bytes, L above kMaxRecordBytes, a
//       payload CRC that fails, a payload that does not decode against the
//       schema                                   corruption: the load fails and no file
//                                                is changed.
//   A failed append is cut back to the size before it; fdatasync runs at
//   most once a second, so a record is durable against a killed process as
//   soon as its write returns, and against a machine crash within a second.
//
// The log folder holds kvorn.log, one line per diagnostic.

#include <cstdint>
#include <string>
#include <string_view>

#include "vectorengine/kvorn/schema.h"
#include "vectorengine/kvorn_api.h"

namespace kvorn {

inline constexpr const char* kSchemaFileName = "table.schema";
inline constexpr const char* kRowsFileName = "table.rows";
inline constexpr const char* kDiagnosticsFileName = "kvorn.log";

inline constexpr std::string_view kSchemaMagic = "KVSCHEMA";
inline constexpr std::string_view kRowsMagic = "KVROWLOG";
inline constexpr uint32_t kFormatVersion = 1;
inline constexpr size_t kRowsHeaderBytes = 24;
inline constexpr size_t kRecordHeaderBytes = 8;
inline constexpr size_t kRecordTrailerBytes = 4;
inline constexpr uint32_t kMaxRecordBytes = 256u << 20;
inline constexpr uint64_t kMaxSchemaFileBytes = 16u << 20;

// The schema body of a TableInfo, as kept in table.schema.
std::string encode_schema_body(const tig_gamma::TableInfo& info);
// The whole schema file for a body.
std::string encode_schema_file(std::string_view body);
// Reads a schema file back into info; false (with why) when it is
// unreadable.
bool decode_schema_file(std::string_view file, tig_gamma::TableInfo& info, std::string& body, std::string& why);

std::string encode_rows_header(uint32_t dimension, uint32_t schema_crc);
// True when header (kRowsHeaderBytes) is intact and belongs to that schema.
bool check_rows_header(std::string_view header, uint32_t dimension, uint32_t schema_crc, std::string& why);

// The parts of a record's payload that the table keeps.
struct RecordView {
  std::string_view key;
  std::string_view scalars;  // u16 count and the entries, as in the payload
  std::string_view vector;   // dimension × 4 bytes
};

// Splits and checks a payload against the schema; false (with why) when it
// does not decode.
bool decode_payload(std::string_view payload, const Schema& schema, RecordView& out, std::string& why);

// Calls visit(column, value) for each entry of a scalar section that
// decode_payload accepted.
template <class Visit>
void for_each_scalar(std::string_view scalars, Visit&& visit);

}  // namespace kvorn

#include "vectorengine/kvorn/byte_codec.h"

template <class Visit>
void kvorn::for_each_scalar(std::string_view scalars, Visit&& visit) {
  ByteReader in(scalars);
  const uint16_t count = in.u16();
  for (uint16_t i = 0; i < count && in.ok(); ++i) {
    const uint16_t column = in.u16();
    const std::string_view value = in.bytes();
    if (in.ok()) visit(column, value);
  }
}

namespace kvorn {

// Turns a buffer of kRecordHeaderBytes placeholder bytes followed by a
// payload into a whole record: fills the header and appends the CRC.
void frame_record(std::string& buffer);

}  // namespace kvorn
