#pragma once
// Helpers of the index lifecycle tests and of the crash-test child: pages
// whose text names their own page id, searching a view term by term, polling
// with a deadline, and setting an environment variable for one scope.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "textindex/inverted_index.h"

namespace velq::test {

// The text of page pageId: "common", a word only this page has, and one of
// seven shared words.
inline std::string pageText(int32_t pageId) {
  return "common pg" + std::to_string(pageId) + " w" + std::to_string(pageId % 7);
}

inline std::string fileKey(int32_t metaId) { return "file" + std::to_string(metaId); }

inline DocumentMeta metaOf(int32_t metaId) {
  DocumentMeta meta;
  meta.id = metaId;
  meta.fileHash = fileKey(metaId);
  meta.key = "KEY" + std::to_string(metaId);
  meta.title = "Paper " + std::to_string(metaId);
  meta.creators = {"Ada Lovelace"};
  return meta;
}

// Adds pages whose text names the page id they get. The feeder must be the
// index's only writer; `next` is the index's next page id (0 for a fresh
// index, the view's next page id after a load and a seal).
struct PageFeeder {
  InvertedIndex& index;
  int32_t next = 0;

  int32_t add(int32_t metaId, int32_t pageNumber = 1) {
    Document page;
    page.id = metaId;
    page.pageNumber = pageNumber;
    page.text = pageText(next);
    index.addDocument(page, metaOf(metaId));
    return next++;
  }

  // `count` pages, one file (metadata id = its first page id) for every
  // `pagesPerFile` pages. Returns their ids.
  std::vector<int32_t> addMany(int count, int pagesPerFile = 1) {
    std::vector<int32_t> ids;
    int32_t metaId = next;
    for (int i = 0; i < count; ++i) {
      if (i % pagesPerFile == 0) metaId = next;
      ids.push_back(add(metaId, i % pagesPerFile + 1));
    }
    return ids;
  }
};

// Every page id of the view, segment by segment, in segment order.
inline std::vector<int32_t> viewPageIds(const InvertedIndex::IndexView& view) {
  std::vector<int32_t> all;
  for (const auto& segment : view.segments) {
    std::vector<int32_t> ids;
    segment->collectAllDocIds(ids);
    std::sort(ids.begin(), ids.end());
    all.insert(all.end(), ids.begin(), ids.end());
  }
  return all;
}

// The pages of the view whose postings hold term, ascending.
inline std::vector<int32_t> search(const InvertedIndex& index, const InvertedIndex::IndexView& view,
                                   const std::string& term) {
  std::vector<int32_t> found;
  const std::optional<uint32_t> termId = index.lookupTerm(term);
  if (!termId) return found;
  for (const auto& segment : view.segments)
    if (const auto list = segment->getPostings(*termId))
      found.insert(found.end(), list->pageIds.begin(), list->pageIds.end());
  return found;
}

// The stored text of a page through the index, or nothing when it has none.
inline std::optional<std::string> storedText(const InvertedIndex& index, int32_t pageId) {
  const std::shared_ptr<const Document> page = index.getDocument(pageId);
  if (!page) return std::nullopt;
  return getDocText(page.get());
}

// Polls condition every few milliseconds until it holds or the deadline
// passes; returns its last value.
template <class Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Sets the engine's realtime interval for one scope. Only while no index is
// alive: an index reads it when it is made.
class ScopedRealtimeInterval {
 public:
  explicit ScopedRealtimeInterval(int32_t ms) : old_(engine_settings()) {
    EngineSettings s = old_;
    s.realtime_search_ms = ms;
    set_engine_settings(s);
  }
  ~ScopedRealtimeInterval() { set_engine_settings(old_); }
  ScopedRealtimeInterval(const ScopedRealtimeInterval&) = delete;
  ScopedRealtimeInterval& operator=(const ScopedRealtimeInterval&) = delete;

 private:
  EngineSettings old_;
};

}  // namespace velq::test
