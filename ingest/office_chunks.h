#pragma once
// The pages of a DOCX or PPTX file: its text pieces gathered into chunks of
// about kOfficeChunkBytes, each chunk one page numbered 1, all of a file's
// chunks under one meta. A piece is never split, so a chunk holds whole
// paragraphs (or slides) and may exceed the threshold by its last piece.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/zip_reader.h"

namespace velq {

inline constexpr uint64_t kOfficeChunkBytes = 16384;
// One XML part, and all parts read from one file, are read up to this size;
// a larger one fails the file. Real body and slide parts are a few MiB.
inline constexpr uint64_t kMaxOfficePartBytes = uint64_t{32} << 20;
inline constexpr uint64_t kMaxOfficeFileBytes = uint64_t{256} << 20;

// When a chunk is complete: DOCX closes it once it holds the threshold's
// bytes, PPTX once it holds more.
enum class ChunkFlush { kAtThreshold, kPastThreshold };

// Chunks built one piece at a time, as a parser finds them, so that a file
// of many small pieces (an empty table cell is one blank) never holds a
// string per piece.
class ChunkBuilder {
 public:
  ChunkBuilder(uint64_t threshold, ChunkFlush rule) : threshold_(threshold), rule_(rule) {}
  // Appends piece, first closing the open chunk when it is full by rule.
  void add(std::string_view piece);
  // The chunks, the open one kept when not empty; the builder is empty after.
  std::vector<std::string> take();

 private:
  uint64_t threshold_;
  ChunkFlush rule_;
  std::vector<std::string> chunks_;
  std::string chunk_;
};

// Claims fileKey in the private or the library index and, when it was new,
// adds one page per chunk under one meta (a fresh metadata id, the item key
// from path, fileName = name, the item's pushed metadata). False when the
// file was already indexed. No chunk still records the file.
bool index_office_chunks(const std::string& fileKey, const std::string& path, const std::string& name,
                         bool isPrivate, const std::vector<std::string>& chunks);

// An office file opened for indexing into the private or the library index,
// with its file key (the SHA-256 of its bytes), taken first: a file the index
// already holds is known and never unpacked (its archive stays null). Null
// archive, not known, when the file cannot be hashed or opened as a ZIP
// archive; an error text never becomes a key.
struct OfficeFile {
  std::unique_ptr<ZipReader> zip;
  std::string fileKey;
  bool known = false;
};
OfficeFile open_office_file(const std::string& path, bool isPrivate);

}  // namespace velq
