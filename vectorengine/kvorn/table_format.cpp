/*
 * Encodes and decodes the on-disk pieces of a table: the schema file, the rows file header, record
 * payloads and record framing. A schema is encoded as a body and then wrapped with magic, version,
 * length and CRC. Decoding checks that wrapper before it parses the body. The rows header ties a
 * rows file to one schema through its dimension and the schema body's CRC. All reading goes
 * through ByteReader: loops stop once it fails, and one ok() and at_end() check afterwards catches
 * short or overlong input.
 */
#include "vectorengine/kvorn/table_format.h"

#include "vectorengine/kvorn/byte_codec.h"
#include "vectorengine/kvorn/crc32.h"

namespace kvorn {
namespace {

void put_names(std::string& out, const std::vector<std::string>& names) {
  put_u32(out, static_cast<uint32_t>(names.size()));
  for (const std::string& name : names) put_bytes(out, name);
}

// names is cleared first, so nothing from before remains; a failed read leaves a partial list that
// the caller's ok() check rejects.
void read_names(ByteReader& in, std::vector<std::string>& names) {
  const uint32_t n = in.count(4);
  names.clear();
  for (uint32_t i = 0; i < n && in.ok(); ++i) names.emplace_back(in.bytes());
}

}  // namespace

// The order of members here must match decode_schema_file exactly; schemas are compared by body
// bytes, so any reordering makes existing schema files differ from new encodings of the same
// TableInfo.
std::string encode_schema_body(const tig_gamma::TableInfo& info) {
  std::string out;
  put_bytes(out, info.name);
  put_u32(out, static_cast<uint32_t>(info.fields.size()));
  for (const tig_gamma::FieldInfo& f : info.fields) {
    put_bytes(out, f.name);
    put_i32(out, f.data_type);
    put_bool(out, f.is_index);
  }
  put_u32(out, static_cast<uint32_t>(info.vectors_info.size()));
  for (const tig_gamma::VectorInfo& v : info.vectors_info) {
    put_bytes(out, v.name);
    put_i32(out, v.data_type);
    put_bool(out, v.is_index);
    put_i32(out, v.dimension);
    put_bytes(out, v.model_id);
    put_bytes(out, v.store_type);
    put_bytes(out, v.store_param);
    put_bool(out, v.has_source);
  }
  put_i32(out, info.indexing_size);
  put_bytes(out, info.retrieval_type);
  put_bytes(out, info.retrieval_param);
  put_i32(out, info.reserved_int);
  put_names(out, info.reserved_names_a);
  put_names(out, info.reserved_names_b);
  return out;
}

std::string encode_schema_file(std::string_view body) {
  std::string out(kSchemaMagic);
  put_u32(out, kFormatVersion);
  put_u32(out, static_cast<uint32_t>(body.size()));
  out.append(body);
  put_u32(out, crc32(body));
  return out;
}

// info and body are changed only on success: the body is decoded into a local TableInfo and moved
// out once every byte is consumed.
bool decode_schema_file(std::string_view file, tig_gamma::TableInfo& info, std::string& body, std::string& why) {
  ByteReader in(file);
  if (in.take(kSchemaMagic.size()) != kSchemaMagic || !in.ok()) {
    why = "not a schema file";
    return false;
  }
  if (const uint32_t version = in.u32(); !in.ok() || version != kFormatVersion) {
    why = "unknown schema format version " + std::to_string(version);
    return false;
  }
  const std::string_view raw = in.bytes();
  const uint32_t crc = in.u32();
  // Bytes left after the CRC fail here just like a truncated file.
  if (!in.ok() || !in.at_end()) {
    why = "the schema file's length does not match its content";
    return false;
  }
  if (crc32(raw) != crc) {
    why = "the schema file fails its CRC";
    return false;
  }
  ByteReader b(raw);
  tig_gamma::TableInfo t;
  t.name = b.bytes();
  for (uint32_t n = b.count(9); n > 0 && b.ok(); --n) {
    tig_gamma::FieldInfo f;
    f.name = b.bytes();
    f.data_type = b.i32();
    f.is_index = b.boolean();
    t.fields.push_back(std::move(f));
  }
  for (uint32_t n = b.count(30); n > 0 && b.ok(); --n) {
    tig_gamma::VectorInfo v;
    v.name = b.bytes();
    v.data_type = b.i32();
    v.is_index = b.boolean();
    v.dimension = b.i32();
    v.model_id = b.bytes();
    v.store_type = b.bytes();
    v.store_param = b.bytes();
    v.has_source = b.boolean();
    t.vectors_info.push_back(std::move(v));
  }
  t.indexing_size = b.i32();
  t.retrieval_type = b.bytes();
  t.retrieval_param = b.bytes();
  t.reserved_int = b.i32();
  read_names(b, t.reserved_names_a);
  read_names(b, t.reserved_names_b);
  // This one check covers every field read above: a body cut short fails ok(), and leftover bytes
  // fail at_end().
  if (!b.ok() || !b.at_end()) {
    why = "the schema body does not decode";
    return false;
  }
  info = std::move(t);
  body.assign(raw);
  return true;
}

// 8 magic bytes, 4 version, 4 dimension and 4 schema CRC make 20 bytes; their CRC brings the
// header to 24, kRowsHeaderBytes.
std::string encode_rows_header(uint32_t dimension, uint32_t schema_crc) {
  std::string out(kRowsMagic);
  put_u32(out, kFormatVersion);
  put_u32(out, dimension);
  put_u32(out, schema_crc);
  put_u32(out, crc32(out));
  return out;
}

bool check_rows_header(std::string_view header, uint32_t dimension, uint32_t schema_crc, std::string& why) {
  // The size is checked first so the fixed offsets up to 23 stay in range; damage is tested before
  // the version, so a corrupt header is reported as damaged.
  if (header.size() < kRowsHeaderBytes || header.substr(0, kRowsMagic.size()) != kRowsMagic ||
      crc32(header.substr(0, 20)) != load_u32(header.data() + 20)) {
    why = "the rows file's header is damaged";
    return false;
  }
  if (load_u32(header.data() + 8) != kFormatVersion) {
    why = "unknown rows format version";
    return false;
  }
  if (load_u32(header.data() + 12) != dimension || load_u32(header.data() + 16) != schema_crc) {
    why = "the rows file belongs to another schema";
    return false;
  }
  return true;
}

bool decode_payload(std::string_view payload, const Schema& schema, RecordView& out, std::string& why) {
  ByteReader in(payload);
  out.key = in.bytes();
  // Offset of the scalar section, that is, the bytes the key took: a 3-byte key gives 4 + 3 = 7.
  const size_t scalars_start = payload.size() - in.left();
  const uint16_t count = in.u16();
  // Starting at -1 lets column 0 come first; rejecting column <= previous refuses both repeats and
  // descending order.
  int previous = -1;
  for (uint16_t i = 0; i < count && in.ok(); ++i) {
    const uint16_t column = in.u16();
    const std::string_view value = in.bytes();
    // A truncated entry leaves the loop here; the check after the loop then fails because in.ok()
    // is false.
    if (!in.ok()) break;
    if (column >= schema.scalars.size() || static_cast<int>(column) <= previous) {
      why = "a record names an unknown or repeated column";
      return false;
    }
    if (schema.scalars[column].type == tig_gamma::kTypeInteger && value.size() != 4 && value.size() != 8) {
      why = "a record holds an integer of " + std::to_string(value.size()) + " bytes";
      return false;
    }
    previous = column;
  }
  // The vector must fill exactly the rest of the payload: dimension 128 needs 512 bytes left.
  const size_t vector_bytes = size_t{schema.dimension} * 4;
  if (!in.ok() || in.left() != vector_bytes) {
    why = "a record does not decode against the schema";
    return false;
  }
  // With a 600-byte payload, a 3-byte key and dimension 128, scalars starts at 7 and spans 600 -
  // 512 - 7 = 81 bytes.
  out.scalars = payload.substr(scalars_start, payload.size() - vector_bytes - scalars_start);
  out.vector = payload.substr(payload.size() - vector_bytes);
  return true;
}

}  // namespace kvorn

namespace kvorn {

void frame_record(std::string& buffer) {
  // The length is taken before the trailer is appended: a 100-byte payload gives a 108-byte
  // buffer, length 100, and 112 bytes after the payload CRC, which covers only the payload.
  const uint32_t length = static_cast<uint32_t>(buffer.size() - kRecordHeaderBytes);
  store_u32(buffer.data(), length);
  store_u32(buffer.data() + 4, crc32(std::string_view(buffer.data(), 4)));
  put_u32(buffer, crc32(std::string_view(buffer).substr(kRecordHeaderBytes)));
}

}  // namespace kvorn
