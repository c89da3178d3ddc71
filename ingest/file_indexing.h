#pragma once
// The one way a source file enters an index. A file is indexed once per
// index: its file key is claimed in the index's file-key set, and only a
// file whose claim succeeded gets a metadata id and has its pages added. The
// claim, the file-key lock and the metadata id counter are used nowhere
// else in ingestion.

#include <cstdint>
#include <string>
#include <vector>

#include "textindex/document.h"

class InvertedIndex;

namespace velq {

// One page of a file: its number within the file and its text.
struct FilePage {
  int32_t number = 1;
  std::string text;
};

// What became of one source file in a batch.
enum class FileOutcome {
  kIndexed,  // its pages were added
  kKnown,    // the index already held its file key: nothing read or added
  kFailed,   // it could not be read or parsed: nothing recorded, a later scan tries again
};

// Whether the index already holds fileKey. Only spares reading a file that
// would not be added: index_file makes the claim.
bool file_indexed(const InvertedIndex& index, const std::string& fileKey);

// Claims fileKey and, when it was new, gives the file the next metadata id
// and adds its pages in order, each carrying meta (fileHash = fileKey, id =
// the drawn id). False, with nothing added, when the index held the key
// already. A file without pages is still recorded.
bool index_file(InvertedIndex& index, const std::string& fileKey, DocumentMeta meta, std::vector<FilePage> pages);

}  // namespace velq
