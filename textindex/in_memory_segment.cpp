#include "textindex/in_memory_segment.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <limits>
#include <string>
#include <thread>

#include "textindex/text_codec.h"

namespace {

// Moves or appends a column into a map that may already hold the term.
void putColumn(velq::PostingMap& out, uint32_t termId, PostingColumn&& column) {
  auto [it, inserted] = out.try_emplace(termId, std::move(column));
  if (!inserted) it->second.appendColumn(column);
}

}  // namespace

std::shared_ptr<const PostingsList> InMemorySegmentReader::getPostings(uint32_t termId) const {
  takeStreams();
  const auto it = postings_.find(termId);
  if (it == postings_.end() || it->second.pageCount() == 0) return nullptr;
  auto list = std::make_shared<PostingsList>();
  if (!list->appendColumn(it->second)) return nullptr;
  return list;
}

const Document* InMemorySegmentReader::getDocument(int32_t pageId) const {
  const auto it = documents_.find(pageId);
  return it == documents_.end() ? nullptr : &it->second;
}

const DocumentMeta* InMemorySegmentReader::getDocumentMeta(int32_t metaId) const {
  const auto it = metas_.find(metaId);
  return it == metas_.end() ? nullptr : &it->second;
}

uint64_t InMemorySegmentReader::getDocLength(int32_t pageId) const {
  const auto it = lengths_.find(pageId);
  return it == lengths_.end() ? 0 : it->second;
}

void InMemorySegmentReader::collectAllDocIds(std::vector<int32_t>& out) const {
  out.reserve(out.size() + documents_.size());
  for (const auto& entry : documents_) out.push_back(entry.first);
}

void InMemorySegmentReader::beginStream(uint32_t termId) const {
  const auto it = postings_.find(termId);
  const PostingColumn* column = it == postings_.end() ? nullptr : &it->second;
  if (column == nullptr) approximateBytes_ += kColumnBytes;
  streams_.begin(termId, column);
}

void InMemorySegmentReader::addPosting(uint32_t termId, int32_t pageId, int32_t position) {
  if (!streams_.known(termId)) beginStream(termId);
  PostingColumn& column = postings_[termId];
  streams_.takeInto(termId, column);
  column.addPosition(pageId, position);
  streams_.noteColumn(termId, column);
}

void InMemorySegmentReader::addPagePostings(uint32_t termId, int32_t pageId,
                                            std::span<const int32_t> positions) {
  approximateBytes_ += kPostingBytes + 2 * positions.size();
  if (positions.empty()) return;  // appendPage adds nothing either
  if (!streams_.known(termId)) beginStream(termId);
  if (streams_.tryAppend(termId, pageId, positions)) return;
  // A page the column's own rules decide (see PostingStreams::accepts).
  PostingColumn& column = postings_[termId];
  streams_.takeInto(termId, column);
  column.appendPage(pageId, positions);
  streams_.noteColumn(termId, column);
}

void InMemorySegmentReader::addPagePostings(int32_t pageId, const velq::PagePostings& page) {
  // Each append reads its term's state index (the indexer started loading
  // those with its dictionary lookups), its state, then the end of its
  // stream. The states of the whole page are loaded at once, which keeps as
  // many loads in flight as the memory system takes; each stream's end,
  // known only once its state is there, a few terms ahead.
  constexpr size_t kTailAhead = 16;
  const size_t count = page.termCount();
  for (size_t slot = 0; slot < count; ++slot) streams_.prefetch(page.termAt(slot), 1);
  for (size_t slot = 0; slot < count; ++slot) {
    if (slot + kTailAhead < count) streams_.prefetch(page.termAt(slot + kTailAhead), 2);
    addPagePostings(page.termAt(slot), pageId, page.positionsAt(slot));
  }
}

void InMemorySegmentReader::takeStreams() const {
  if (streams_.empty()) return;
  // Sized once for every term that may need a column, instead of rehashing
  // its way up while they are added.
  postings_.reserve(postings_.size() + streams_.termCount());
  streams_.forEachPending([this](uint32_t termId) { streams_.takeInto(termId, postings_[termId]); });
}

void InMemorySegmentReader::addPage(int32_t pageId, Document page, uint64_t length,
                                    const DocumentMeta& meta) {
  const int32_t metaId = page.id;
  if (metas_.find(metaId) == metas_.end()) {
    // Keyed by the page's id, which is what every lookup uses; the copy
    // carries the same id so that a written record loads under the same key.
    DocumentMeta copy = meta;
    copy.id = metaId;
    metas_.emplace(metaId, std::move(copy));
  }
  ++pagesPerMeta_[metaId];
  approximateBytes_ += kPageBytes + page.storedText.size() + page.text.size();
  documents_[pageId] = std::move(page);
  lengths_[pageId] = length;
}

void InMemorySegmentReader::releaseMetaReference(int32_t metaId) {
  const auto it = pagesPerMeta_.find(metaId);
  if (it == pagesPerMeta_.end()) return;
  if (--it->second == 0) {
    pagesPerMeta_.erase(it);
    metas_.erase(metaId);
  }
}

std::vector<int32_t> InMemorySegmentReader::pageIdsAbove(int32_t above) const {
  std::vector<int32_t> ids;
  for (const auto& entry : documents_)
    if (entry.first > above) ids.push_back(entry.first);
  std::sort(ids.begin(), ids.end());
  return ids;
}

void InMemorySegmentReader::settleText(Document& page) {
  if (page.offloaded || page.text.empty() || !page.storedText.empty()) return;
  page.storedText = TextCodec::compressText(page.text, page.codec);
  std::string().swap(page.text);
}

void InMemorySegmentReader::settleText(const std::vector<int32_t>& pageIds) {
  for (int32_t pageId : pageIds)
    if (const auto it = documents_.find(pageId); it != documents_.end()) settleText(it->second);
}

void InMemorySegmentReader::settleAllText(unsigned threads) {
  std::vector<Document*> pages;
  pages.reserve(documents_.size());
  for (auto& [pageId, page] : documents_) pages.push_back(&page);
  const size_t workers = std::max<size_t>(1, std::min<size_t>(threads, pages.size() / 64));
  const size_t share = (pages.size() + workers - 1) / std::max<size_t>(workers, 1);
  // Each thread settles pages of its own; the map itself is not changed. A
  // failure (memory) is handed back to the caller once every thread is done.
  std::vector<std::exception_ptr> failures(workers);
  auto settleRange = [&pages, &failures, share](size_t worker) {
    try {
      const size_t end = std::min(pages.size(), (worker + 1) * share);
      for (size_t i = worker * share; i < end; ++i) settleText(*pages[i]);
    } catch (...) {
      failures[worker] = std::current_exception();
    }
  };
  std::vector<std::thread> helpers;
  try {
    for (size_t worker = 1; worker < workers; ++worker) helpers.emplace_back(settleRange, worker);
  } catch (...) {
    // No more threads: the pages left to them are settled when they leave.
  }
  settleRange(0);
  for (std::thread& helper : helpers) helper.join();
  for (const std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);
}

void InMemorySegmentReader::extract_prefix(uint64_t count, velq::DocumentMap& documentsOut,
                                           velq::MetaMap& metasOut, velq::LengthMap& lengthsOut,
                                           velq::PostingMap& postingsOut) {
  if (count == 0 || documents_.empty()) return;
  std::vector<int32_t> ids = pageIdsAbove(std::numeric_limits<int32_t>::min());
  // What stays is estimated as its share of the pages.
  approximateBytes_ = count >= ids.size()
                          ? 0
                          : approximateBytes_ / ids.size() * (ids.size() - count);
  if (count < ids.size()) ids.resize(count);
  const int32_t maxId = ids.back();
  movePages(ids, documentsOut, metasOut, lengthsOut);

  if (documents_.empty() && postingsOut.empty()) {
    takeAllColumns(postingsOut);
    return;
  }
  // Columns are cut below, behind the streams' back: they start afresh.
  takeStreams();
  streams_.clear();
  for (auto it = postings_.begin(); it != postings_.end();) {
    PostingColumn& column = it->second;
    const auto cut = std::upper_bound(column.ids.begin(), column.ids.end(), maxId);
    const auto taken = static_cast<uint64_t>(cut - column.ids.begin());
    if (taken == 0) {
      ++it;
      continue;
    }
    if (taken == column.ids.size()) {
      putColumn(postingsOut, it->first, std::move(column));
      it = postings_.erase(it);
      continue;
    }
    PostingColumn prefix;
    PostingColumn rest;
    column.sliceRange(std::numeric_limits<int32_t>::min(), maxId, prefix);
    column.sliceRange(maxId + 1, std::numeric_limits<int32_t>::max(), rest);
    putColumn(postingsOut, it->first, std::move(prefix));
    column = std::move(rest);
    ++it;
  }
}

void InMemorySegmentReader::movePages(const std::vector<int32_t>& pageIds,
                                      velq::DocumentMap& documentsOut, velq::MetaMap& metasOut,
                                      velq::LengthMap& lengthsOut) {
  for (int32_t pageId : pageIds) {
    auto docIt = documents_.find(pageId);
    const int32_t metaId = docIt->second.id;
    const auto metaIt = metas_.find(metaId);
    if (metaIt != metas_.end() && metasOut.find(metaId) == metasOut.end())
      metasOut.emplace(metaId, metaIt->second);
    Document& taken = documentsOut[pageId];
    taken = std::move(docIt->second);
    documents_.erase(docIt);
    settleText(taken);
    auto lengthIt = lengths_.find(pageId);
    lengthsOut[pageId] = lengthIt == lengths_.end() ? 0 : lengthIt->second;
    if (lengthIt != lengths_.end()) lengths_.erase(lengthIt);
    releaseMetaReference(metaId);
  }
}

void InMemorySegmentReader::extractAllPages(velq::DocumentMap& documentsOut, velq::MetaMap& metasOut,
                                            velq::LengthMap& lengthsOut) {
  movePages(pageIdsAbove(std::numeric_limits<int32_t>::min()), documentsOut, metasOut, lengthsOut);
  approximateBytes_ = 0;
}

std::vector<uint32_t> InMemorySegmentReader::columnTerms() const {
  // Columns hold what was taken out of the streams before (a reader's
  // look, a page out of order); most terms have only a stream.
  std::vector<uint32_t> fromColumns;
  for (const auto& [termId, column] : postings_)
    if (column.pageCount() > 0 && !streams_.waiting(termId)) fromColumns.push_back(termId);
  std::vector<uint32_t> terms = streams_.waitingTermsInOrder();
  if (fromColumns.empty()) return terms;
  std::sort(fromColumns.begin(), fromColumns.end());
  std::vector<uint32_t> joined;
  joined.reserve(terms.size() + fromColumns.size());
  std::merge(terms.begin(), terms.end(), fromColumns.begin(), fromColumns.end(), std::back_inserter(joined));
  return joined;
}

void InMemorySegmentReader::buildColumn(uint32_t termId, PostingColumn& out) const {
  if (!postings_.empty()) {
    const auto it = postings_.find(termId);
    if (it != postings_.end()) out = it->second;
  }
  if (streams_.waiting(termId)) streams_.copyInto(termId, out);
}

void InMemorySegmentReader::takeAllColumns(velq::PostingMap& postingsOut) {
  // Every page left: each column goes whole, so the map itself changes
  // hands instead of being rebuilt node by node, and the streams become
  // columns right in it. A column without pages (an occurrence dropped at
  // its 4 GiB limit) that no stream adds to stays, as it would column by
  // column; looked for before the streams are taken, the map is small (it
  // holds only what was taken out of the streams before).
  velq::PostingMap kept;
  for (auto it = postings_.begin(); it != postings_.end();) {
    if (it->second.ids.empty() && it->second.blocks.empty() && !streams_.waiting(it->first)) {
      kept.insert(postings_.extract(it++));
    } else {
      ++it;
    }
  }
  postingsOut.swap(postings_);
  postings_.swap(kept);
  postingsOut.reserve(postingsOut.size() + streams_.termCount());
  streams_.forEachPendingInTermOrder([&](uint32_t termId) { streams_.takeInto(termId, postingsOut[termId]); });
  streams_.clear();
}

void InMemorySegmentReader::restore(velq::DocumentMap documents, velq::MetaMap metas,
                                    velq::LengthMap lengths, velq::PostingMap postings) {
  // The waiting postings belong to pages the restore replaces.
  streams_.clear();
  postings_.clear();
  pagesPerMeta_.clear();
  documents_ = std::move(documents);
  metas_ = std::move(metas);
  lengths_.clear();
  for (const auto& [pageId, page] : documents_) {
    const auto it = lengths.find(pageId);
    lengths_[pageId] = it == lengths.end() ? 0 : it->second;
    ++pagesPerMeta_[page.id];
  }
  for (auto& [termId, column] : postings) {
    if (column.compressed && !column.toPlain()) continue;
    const bool allPagesHeld = std::all_of(column.ids.begin(), column.ids.end(), [this](int32_t id) {
      return documents_.find(id) != documents_.end();
    });
    if (column.pageCount() == 0 || !allPagesHeld || !column.isConsistent()) continue;
    postings_.emplace(termId, std::move(column));
  }
  approximateBytes_ = 0;
  for (const auto& [pageId, page] : documents_) approximateBytes_ += kPageBytes + page.storedText.size();
  for (const auto& [termId, column] : postings_)
    approximateBytes_ += kColumnBytes + kPostingBytes * column.pageCount() + column.positionBytes.size();
}
