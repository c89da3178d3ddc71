/*
 * Turns text into vector-table documents. write_to_kvorn checks the table, splits each page's
 * pageContent into sentence chunks and hands each chunk to add_chunk, which reads the page's
 * metadata, embeds the chunk and adds a five-field document. process_embeddings_task embeds and
 * normalises my-docs chunks into two-field documents with sequential ids. Each problem becomes a
 * line on standard output or error, and the loop moves on.
 */
#include "vectorengine/embedding_jobs.h"

#include <exception>
#include <iostream>
#include <limits>
#include <stdexcept>

#include "vectorengine/embedding_vector.h"

namespace velq {

int32_t mydocs_docid = 0;

namespace {

using nlohmann::json;

// The newline is joined to the line before a single insertion, and the stream is flushed so the
// line appears at once.
void out_line(const std::string& line) { std::cout << (line + "\n") << std::flush; }
void err_line(const std::string& line) { std::cerr << (line + "\n") << std::flush; }

tig_gamma::Field field(const char* name, std::string value, int32_t type) {
  tig_gamma::Field f;
  f.name = name;
  f.value = std::move(value);
  f.datatype = type;
  return f;
}

// A JSON integer in [lo, hi]; floats and booleans are not integers.
int64_t integer_member(const json& object, const char* key, int64_t lo, int64_t hi) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer())
    throw std::invalid_argument(std::string("metadata.") + key + " is not an integer");
  // Unsigned values are checked first because a number above INT64_MAX cannot be read as int64_t;
  // for example, an id of 2^63 throws out_of_range.
  if (it->is_number_unsigned() && it->get<uint64_t>() > static_cast<uint64_t>(hi))
    throw std::out_of_range(std::string("metadata.") + key + " is out of range");
  int64_t v = it->get<int64_t>();
  if (v < lo || v > hi) throw std::out_of_range(std::string("metadata.") + key + " is out of range");
  return v;
}

struct PageMetadata {
  int64_t id = 0;
  int32_t page_no = 0;
  std::string source;
};

PageMetadata read_metadata(const json& page) {
  auto it = page.find("metadata");
  if (it == page.end() || !it->is_object()) throw std::invalid_argument("metadata is not an object");
  PageMetadata m;
  m.id = integer_member(*it, "id", std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
  m.page_no = static_cast<int32_t>(
      integer_member(*it, "page_no", std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
  auto source = it->find("source");
  if (source == it->end() || !source->is_string()) throw std::invalid_argument("metadata.source is not text");
  m.source = source->get<std::string>();
  return m;
}

void add_chunk(const VectorEngine& engine, void* table, const EmbeddingClient& embedder, const json& page,
               const std::string& chunk) {
  PageMetadata meta;
  try {
    // Metadata is read again for every chunk, so a page with bad metadata prints its two lines
    // once per chunk.
    meta = read_metadata(page);
  } catch (const std::exception& e) {
    out_line("json parse exception...");
    err_line(e.what());
    return;
  }
  EmbeddingReply reply = embedder.embedding(chunk);
  if (!reply.failure.empty()) err_line(reply.failure);
  // A reply with an empty failure but the wrong shape returns here without printing anything.
  if (!reply.vector) return;
  tig_gamma::Doc doc;
  std::string id = int64_bytes(meta.id);
  // Every chunk of a page gets the same key and "_id", the bytes of the page's metadata id.
  doc.key = id;
  doc.AddField(field("_id", id, tig_gamma::kTypeInteger));
  doc.AddField(field("page_no", int32_bytes(meta.page_no), tig_gamma::kTypeInteger));
  doc.AddField(field("page_content", chunk, tig_gamma::kTypeString));
  doc.AddField(field("source", meta.source, tig_gamma::kTypeString));
  doc.AddField(field("embedding", float_bytes(*reply.vector), tig_gamma::kTypeVector));
  // An add_doc error is printed, and only this chunk is lost.
  try {
    if (engine.add_doc(table, &doc) != 0) err_line("Add doc error!");
  } catch (const std::exception& e) {
    err_line(e.what());
  }
}

}  // namespace

void write_to_kvorn(VectorTables& tables, const EmbeddingClient& embedder, const std::string& table,
                    const json& pages) {
  if (!is_valid_table_name(table)) {
    err_line("invalid vector table name; nothing added");
    return;
  }
  void* handle = tables.find_or_create_page_table(table);
  if (!handle || !tables.engine()) {
    out_line("init vdb engine failed!");
    return;
  }
  // The table has already been found or created even when pages is not an array.
  if (!pages.is_array()) return;
  size_t index = 0;
  for (const json& page : pages) {
    ++index;
    auto content = page.is_object() ? page.find("pageContent") : page.end();
    if (!page.is_object() || content == page.end() || !content->is_string()) {
      out_line("page " + std::to_string(index) + " of " + table + " has no text pageContent; skipped");
      continue;
    }
    for (const std::string& chunk : splitTextBySentence(content->get<std::string>()))
      add_chunk(*tables.engine(), handle, embedder, page, chunk);
  }
}

void process_embeddings_task(const VectorEngine& engine, void* handle, const std::vector<std::string>& chunks,
                             const EmbeddingClient& embedder, int32_t& next_id) {
  if (!handle) return;
  for (const std::string& chunk : chunks) {
    // The id is taken before the embedding call, so skipped chunks use one too: with next_id 5 and
    // three chunks where the second fails, the docs get 5 and 7 and next_id ends at 8.
    const int32_t id = next_id;
    // Ids wrap instead of overflowing; a run never gets near 2^31 chunks.
    next_id = static_cast<int32_t>(static_cast<uint32_t>(next_id) + 1u);
    try {
      EmbeddingReply reply = embedder.v1_embeddings(chunk);
      // Unlike add_chunk, a failed request or a wrong shape prints nothing here.
      if (!reply.vector) continue;
      std::vector<float> vector = std::move(*reply.vector);
      // The vector is normalised in place before its bytes are stored.
      normalizeFast(vector.data(), vector.size());
      tig_gamma::Doc doc;
      // The key and "_id" are the same bytes of the id.
      doc.key = int32_bytes(id);
      doc.AddField(field("_id", doc.key, tig_gamma::kTypeInteger));
      doc.AddField(field("embedding", float_bytes(vector), tig_gamma::kTypeVector));
      if (engine.add_doc(handle, &doc) != 0) err_line("Add doc error!");
    } catch (const std::exception&) {
      // The chunk keeps its used id and is not retried.
    }
  }
}

}  // namespace velq
