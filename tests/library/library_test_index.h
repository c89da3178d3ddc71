#pragma once
// A quiet index (no flusher: pages become searchable only when the test
// seals them) filled with pages whose document, key, page number and text
// the test chooses.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "textindex/inverted_index.h"

namespace velq::test {

inline std::unique_ptr<InvertedIndex> makeQuietLibraryIndex() {
  return std::make_unique<InvertedIndex>(InvertedIndex::kDefaultBufferedPageLimit,
                                         InvertedIndex::kDefaultSecondSealThreshold, /*flushIntervalMs=*/0);
}

inline DocumentMeta libraryMeta(int32_t documentId, std::string key) {
  DocumentMeta meta;
  meta.id = documentId;
  meta.fileHash = "hash" + std::to_string(documentId);
  meta.key = std::move(key);
  meta.title = "Title of " + meta.key;
  return meta;
}

// Adds one page of the document that meta describes; returns its page id
// (the index's next id: pages not yet sealed count too).
inline int32_t addLibraryPage(InvertedIndex& index, const DocumentMeta& meta, int32_t pageNumber,
                              const std::string& text) {
  const int32_t pageId = index.getView().nextPageId + static_cast<int32_t>(index.writablePageCountForTest());
  Document page;
  page.id = meta.id;
  page.pageNumber = pageNumber;
  page.text = text;
  index.addDocument(page, meta);
  return pageId;
}

}  // namespace velq::test
