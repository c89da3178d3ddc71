#include "ingest/office_chunks.h"

#include "common/file_util.h"
#include "ingest/file_indexing.h"
#include "ingest/item_metadata.h"
#include "ingest/pdf_parse.h"
#include "textindex/global_indexes.h"
#include "textindex/inverted_index.h"

namespace velq {
std::vector<std::string> chunk_pieces(const std::vector<std::string>& pieces, uint64_t threshold, ChunkFlush rule) {
  std::vector<std::string> chunks;
  std::string chunk;
  for (const std::string& piece : pieces) {
    const bool full = rule == ChunkFlush::kAtThreshold ? chunk.size() >= threshold : chunk.size() > threshold;
    if (full) chunks.push_back(std::move(chunk)), chunk.clear();
    chunk += piece;
  }
  if (!chunk.empty()) chunks.push_back(std::move(chunk));
  return chunks;
}

bool index_office_chunks(const std::string& fileKey, const std::string& path, const std::string& name,
                         bool isPrivate, const std::vector<std::string>& chunks) {
  InvertedIndex& index = library_text_index(isPrivate);
  DocumentMeta meta;
  meta.key = item_key_from_path(path);
  meta.fileName = name;
  merge_pushed_item_metadata(meta);
  std::vector<FilePage> pages(chunks.size());
  for (size_t i = 0; i < chunks.size(); ++i) pages[i] = {1, chunks[i]};
  return index_file(index, fileKey, std::move(meta), std::move(pages));
}

OfficeFile open_office_file(const std::string& path, bool isPrivate) {
  OfficeFile file;
  std::optional<std::string> key = tryFileSHA256(path);
  if (!key) return file;
  file.fileKey = std::move(*key);
  // index_office_chunks makes the claim; this only spares the unpacking.
  file.known = file_indexed(library_text_index(isPrivate), file.fileKey);
  if (file.known) return file;
  std::string error;
  file.zip = ZipReader::open(path, error);
  return file;
}

}  // namespace velq
