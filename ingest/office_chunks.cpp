/*
 * Collects a DOCX or PPTX file's text into chunks and indexes them as the pages of one document;
 * the file is hashed and looked up in the index before its archive is opened.
 */
#include "ingest/office_chunks.h"

#include <utility>

#include "common/file_util.h"
#include "ingest/file_indexing.h"
#include "ingest/item_metadata.h"
#include "ingest/pdf_parse.h"
#include "textindex/global_indexes.h"
#include "textindex/inverted_index.h"

namespace velq {

void ChunkBuilder::add(std::string_view piece) {
  // Fullness is checked before the piece goes in, so a chunk closes only when a further piece
  // comes: with threshold 16384, a chunk of 16000 taking a 1000-byte piece holds 17000 until the
  // following add.
  const bool full = rule_ == ChunkFlush::kAtThreshold ? chunk_.size() >= threshold_ : chunk_.size() > threshold_;
  if (full) chunks_.push_back(std::move(chunk_)), chunk_.clear();
  chunk_ += piece;
}

std::vector<std::string> ChunkBuilder::take() {
  if (!chunk_.empty()) chunks_.push_back(std::move(chunk_));
  chunk_.clear();
  return std::exchange(chunks_, {});
}

bool index_office_chunks(const std::string& fileKey, const std::string& path, const std::string& name,
                         bool isPrivate, const std::vector<std::string>& chunks) {
  InvertedIndex& index = library_text_index(isPrivate);
  DocumentMeta meta;
  meta.key = item_key_from_path(path);
  meta.fileName = name;
  merge_pushed_item_metadata(meta);
  std::vector<FilePage> pages(chunks.size());
  // Every chunk becomes page 1, so pages differ only by their text.
  for (size_t i = 0; i < chunks.size(); ++i) pages[i] = {1, chunks[i]};
  return index_file(index, fileKey, std::move(meta), std::move(pages));
}

OfficeFile open_office_file(const std::string& path, bool isPrivate) {
  OfficeFile file;
  std::optional<std::string> key = tryFileSHA256(path);
  // A file that cannot be hashed returns with an empty key, a null archive and known false.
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
