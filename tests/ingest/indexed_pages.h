#pragma once
// Reading back what ingestion added to a process-wide index.

#include <memory>
#include <string>
#include <vector>

#include "ingest/file_indexing.h"
#include "textindex/document.h"
#include "textindex/inverted_index.h"

namespace velq::test {

struct IndexedPage {
  int32_t pageNumber;
  std::string text;
  std::shared_ptr<const DocumentMeta> meta;
};

// The pages whose meta has that file key, in page id order (every pending
// page is sealed first).
inline std::vector<IndexedPage> pages_with_file_key(InvertedIndex& index, const std::string& fileKey) {
  index.sealAllForTest();
  InvertedIndex::IndexView view = index.getView();
  std::vector<IndexedPage> out;
  for (int32_t id = 0; id < view.nextPageId; ++id) {
    auto meta = index.getDocumentMeta(id);
    if (!meta || meta->fileHash != fileKey) continue;
    auto doc = index.getDocument(id);
    out.push_back({doc->pageNumber, getDocText(doc.get()), meta});
  }
  return out;
}

inline bool has_file_key(InvertedIndex& index, const std::string& fileKey) {
  return velq::file_indexed(index, fileKey);
}

}  // namespace velq::test
