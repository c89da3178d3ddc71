#pragma once
// Pages for search tests: an index without background threads doing work on
// their own (no flusher), filled with pages whose fields the test gives, and
// sealed when the test says so.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "textindex/inverted_index.h"
#include "textindex/searcher.h"

namespace velq::test {

struct TestPage {
  std::string text;
  std::string title = {};
  std::vector<std::string> tags = {};
  std::vector<std::string> creators = {};
};

// An index whose pages become searchable only through sealAllForTest.
inline std::unique_ptr<InvertedIndex> makeQuietIndex() {
  return std::make_unique<InvertedIndex>(InvertedIndex::kDefaultBufferedPageLimit,
                                         InvertedIndex::kDefaultSecondSealThreshold, /*flushIntervalMs=*/0);
}

// Adds the page as a file of its own: its metadata id is its position among
// the pages added so far, which is also its page id in a fresh index.
inline void addTestPage(InvertedIndex& index, const TestPage& page) {
  const int32_t id = index.getView().nextPageId + static_cast<int32_t>(index.writablePageCountForTest());
  Document document;
  document.id = id;
  document.pageNumber = 1;
  document.text = page.text;
  DocumentMeta meta;
  meta.id = id;
  meta.title = page.title;
  meta.tags = page.tags;
  meta.creators = page.creators;
  index.addDocument(document, meta);
}

inline void addSealed(InvertedIndex& index, const std::vector<TestPage>& pages) {
  for (const TestPage& page : pages) addTestPage(index, page);
  index.sealAllForTest();
}

inline std::vector<int32_t> sortedIds(std::vector<int32_t> ids) {
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace velq::test
