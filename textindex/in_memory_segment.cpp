#include "textindex/in_memory_segment.h"

#include <algorithm>
#include <limits>

namespace {

// Moves or appends a column into a map that may already hold the term.
void putColumn(velq::PostingMap& out, uint32_t termId, PostingColumn&& column) {
  auto [it, inserted] = out.try_emplace(termId, std::move(column));
  if (!inserted) it->second.appendColumn(column);
}

}  // namespace

std::shared_ptr<const PostingsList> InMemorySegmentReader::getPostings(uint32_t termId) const {
  applyQueuedPostings();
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

PostingColumn& InMemorySegmentReader::columnFor(uint32_t termId) const {
  if (termId < columnOf_.size() && columnOf_[termId] != nullptr) return *columnOf_[termId];
  if (termId >= columnOf_.size()) columnOf_.resize(static_cast<size_t>(termId) + 1, nullptr);
  PostingColumn& column = postings_[termId];
  columnOf_[termId] = &column;
  approximateBytes_ += kColumnBytes;
  return column;
}

void InMemorySegmentReader::reindexColumns() {
  columnOf_.clear();
  for (auto& [termId, column] : postings_) {
    if (termId >= columnOf_.size()) columnOf_.resize(static_cast<size_t>(termId) + 1, nullptr);
    columnOf_[termId] = &column;
  }
}

void InMemorySegmentReader::addPosting(uint32_t termId, int32_t pageId, int32_t position) {
  applyQueuedPostings();
  columnFor(termId).addPosition(pageId, position);
}

void InMemorySegmentReader::addPagePostings(uint32_t termId, int32_t pageId,
                                            std::span<const int32_t> positions) {
  queued_.push_back({termId, pageId, queuedPositions_.size(), positions.size()});
  approximateBytes_ += kPostingBytes + 2 * positions.size();
  queuedPositions_.insert(queuedPositions_.end(), positions.begin(), positions.end());
}

void InMemorySegmentReader::endPagePostings() {
  if (++queuedPageCount_ >= kQueuedPages) applyQueuedPostings();
}

void InMemorySegmentReader::prefetchForAppend(uint32_t termId, int stage) const {
  if (termId >= columnOf_.size()) return;
  if (stage == 0) {
    __builtin_prefetch(&columnOf_[termId]);
    return;
  }
  const PostingColumn* column = columnOf_[termId];
  if (column == nullptr) return;
  if (stage == 1) {
    const char* bytes = reinterpret_cast<const char*>(column);
    for (size_t line = 0; line < sizeof(PostingColumn); line += 64) __builtin_prefetch(bytes + line);
    __builtin_prefetch(bytes + sizeof(PostingColumn) - 1);
  } else {
    column->prefetchEnds();
  }
}

void InMemorySegmentReader::applyQueuedPostings() const {
  queuedPageCount_ = 0;
  if (queued_.empty()) return;
  const std::vector<uint64_t>& order = queuedInTermOrder();
  // Each append reads the column's index entry, then the column, then its
  // vectors' ends: their loads are started that many entries ahead.
  constexpr size_t kAhead[] = {24, 16, 8};
  const size_t count = order.size();
  auto termAt = [&](size_t i) { return static_cast<uint32_t>(order[i] >> 32); };
  for (size_t i = 0; i < count; ++i) {
    for (int stage = 0; stage < 3; ++stage) {
      const size_t ahead = i + kAhead[stage];
      if (ahead < count && termAt(ahead) != termAt(ahead - 1)) prefetchForAppend(termAt(ahead), stage);
    }
    const QueuedPage& page = queued_[order[i] & 0xFFFFFFFF];
    columnFor(page.termId)
        .appendPage(page.pageId, std::span<const int32_t>(queuedPositions_.data() + page.first, page.count));
  }
  queued_.clear();
  queuedPositions_.clear();
}

const std::vector<uint64_t>& InMemorySegmentReader::queuedInTermOrder() const {
  // Keys (term id, queue index), radix-sorted on the term id a digit at a
  // time from the lowest: every pass is stable, so each term's pages keep
  // their queue order (ascending page ids).
  std::vector<uint64_t>& keys = sortKeys_;
  std::vector<uint64_t>& scratch = sortScratch_;
  keys.resize(queued_.size());
  scratch.resize(queued_.size());
  uint32_t highest = 0;
  for (size_t i = 0; i < queued_.size(); ++i) {
    keys[i] = (uint64_t{queued_[i].termId} << 32) | i;
    highest = std::max(highest, queued_[i].termId);
  }
  constexpr int kDigitBits = 11;
  constexpr size_t kBuckets = size_t{1} << kDigitBits;
  for (int shift = 32; shift < 64 && (uint64_t{highest} << 32) >> shift != 0; shift += kDigitBits) {
    size_t starts[kBuckets] = {};
    for (uint64_t key : keys) ++starts[(key >> shift) & (kBuckets - 1)];
    size_t sum = 0;
    for (size_t& start : starts) {
      const size_t n = start;
      start = sum;
      sum += n;
    }
    for (uint64_t key : keys) scratch[starts[(key >> shift) & (kBuckets - 1)]++] = key;
    keys.swap(scratch);
  }
  return keys;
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
  approximateBytes_ += kPageBytes + page.storedText.size();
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

void InMemorySegmentReader::extract_prefix(uint64_t count, velq::DocumentMap& documentsOut,
                                           velq::MetaMap& metasOut, velq::LengthMap& lengthsOut,
                                           velq::PostingMap& postingsOut) {
  if (count == 0 || documents_.empty()) return;
  applyQueuedPostings();
  std::vector<int32_t> ids = pageIdsAbove(std::numeric_limits<int32_t>::min());
  // What stays is estimated as its share of the pages.
  approximateBytes_ = count >= ids.size()
                          ? 0
                          : approximateBytes_ / ids.size() * (ids.size() - count);
  if (count < ids.size()) ids.resize(count);
  const int32_t maxId = ids.back();

  for (int32_t pageId : ids) {
    auto docIt = documents_.find(pageId);
    const int32_t metaId = docIt->second.id;
    const auto metaIt = metas_.find(metaId);
    if (metaIt != metas_.end() && metasOut.find(metaId) == metasOut.end())
      metasOut.emplace(metaId, metaIt->second);
    documentsOut[pageId] = std::move(docIt->second);
    documents_.erase(docIt);
    auto lengthIt = lengths_.find(pageId);
    lengthsOut[pageId] = lengthIt == lengths_.end() ? 0 : lengthIt->second;
    if (lengthIt != lengths_.end()) lengths_.erase(lengthIt);
    releaseMetaReference(metaId);
  }

  if (documents_.empty() && postingsOut.empty()) {
    takeAllColumns(postingsOut);
    return;
  }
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
      columnOf_[it->first] = nullptr;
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

void InMemorySegmentReader::takeAllColumns(velq::PostingMap& postingsOut) {
  // Every page left: each column goes whole, so the map itself changes
  // hands instead of being rebuilt node by node. A column without pages
  // (an occurrence dropped at its 4 GiB limit) stays, as it would column by
  // column.
  postingsOut.swap(postings_);
  // The next pages bring back most of these terms: sized for them now, the
  // map does not rehash its way up again.
  postings_.reserve(postingsOut.size());
  for (auto it = postingsOut.begin(); it != postingsOut.end();) {
    if (it->second.ids.empty() && it->second.blocks.empty()) {
      postings_.emplace(it->first, std::move(it->second));
      it = postingsOut.erase(it);
    } else {
      ++it;
    }
  }
  reindexColumns();
}

void InMemorySegmentReader::restore(velq::DocumentMap documents, velq::MetaMap metas,
                                    velq::LengthMap lengths, velq::PostingMap postings) {
  // The queued postings belong to pages the restore replaces.
  queued_.clear();
  queuedPositions_.clear();
  queuedPageCount_ = 0;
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
  reindexColumns();
  approximateBytes_ = 0;
  for (const auto& [pageId, page] : documents_) approximateBytes_ += kPageBytes + page.storedText.size();
  for (const auto& [termId, column] : postings_)
    approximateBytes_ += kColumnBytes + kPostingBytes * column.pageCount() + column.positionBytes.size();
}
