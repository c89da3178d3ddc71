// InvertedIndex: construction, adding pages, the term dictionary, snapshots
// and lookups, the file-key set, and the in-memory steps of a seal. The
// background threads and the directory work live in index_background.cpp and
// index_persistence.cpp.

#include "textindex/inverted_index.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <utility>

#include "textindex/text_processor.h"

std::mutex g_indexed_docs_mutex;

namespace velq {

int32_t parseRealtimeIntervalMs(const char* value) {
  if (value == nullptr) return InvertedIndex::kDefaultRealtimeIntervalMs;
  const char* p = value;
  while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p))) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (!std::isdigit(static_cast<unsigned char>(*p))) return InvertedIndex::kDefaultRealtimeIntervalMs;
  int64_t magnitude = 0;
  for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
    magnitude = magnitude * 10 + (*p - '0');
    if (magnitude > int64_t{std::numeric_limits<int32_t>::max()} + 1)
      return InvertedIndex::kDefaultRealtimeIntervalMs;
  }
  const int64_t parsed = negative ? -magnitude : magnitude;
  if (parsed > std::numeric_limits<int32_t>::max()) return InvertedIndex::kDefaultRealtimeIntervalMs;
  return parsed < 0 ? 0 : static_cast<int32_t>(parsed);
}

}  // namespace velq

namespace {

// Field names, in the byte order in which a page's fields are tokenised.
constexpr std::string_view kFieldOrder[] = {"abstract", "annotation", "collections", "creators", "key",
                                            "notes",    "tags",       "text",        "title"};

// A list field as one text: every item followed by one space. Built in
// `text`, which the caller keeps from page to page.
std::string_view listText(const std::vector<std::string>& items, std::string& text) {
  text.clear();
  for (const std::string& item : items) {
    text += item;
    text += ' ';
  }
  return text;
}

// The text of one field (empty when the page has none); a list field's is
// built in `scratch`.
std::string_view fieldText(std::string_view field, const Document& page, const DocumentMeta& meta,
                           std::string& scratch) {
  if (field == "text") return page.text;
  if (field == "abstract") return meta.abstract;
  if (field == "annotation") return meta.annotation;
  if (field == "collections") return listText(meta.collections, scratch);
  if (field == "creators") return listText(meta.creators, scratch);
  if (field == "key") return meta.key;
  if (field == "notes") return listText(meta.notes, scratch);
  if (field == "tags") return listText(meta.tags, scratch);
  if (field == "title") return meta.title;
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction

InvertedIndex::InvertedIndex(uint64_t bufferedPageLimit, uint64_t secondSealThreshold,
                             int64_t flushIntervalMs, uint64_t mergeCapFloor)
    : writable_(std::make_shared<InMemorySegmentReader>()),
      bufferedPageLimit_(bufferedPageLimit),
      secondSealThreshold_(secondSealThreshold),
      flushInterval_(flushIntervalMs),
      mergeCapFloor_(mergeCapFloor) {
  realtimeInterval_ = std::chrono::milliseconds(std::max(0, velq::engine_settings().realtime_search_ms));
  const Clock::time_point now = Clock::now();
  lastSealTime_ = now;
  lastRealtimeSeal_ = now;
  lastFlush_ = now;
  snapshot_ = std::make_shared<const Snapshot>();
  startBackgroundThreads();
}

InvertedIndex::~InvertedIndex() { stop_background_threads(); }

// ---------------------------------------------------------------------------
// Adding pages

uint64_t InvertedIndex::tokenizeFields(const Document& page, const DocumentMeta& meta,
                                       velq::PageTerms& terms) {
  // Positions are int32; a page beyond that many terms keeps its length but
  // adds no further postings.
  constexpr size_t kMaxPositions = static_cast<size_t>(std::numeric_limits<int32_t>::max());
  thread_local std::string listScratch;
  terms.startPage();
  uint64_t length = 0;
  int field = 0;
  auto add = [&](std::string_view term) {
    ++length;
    if (terms.occurrences().size() < kMaxPositions) terms.add(field, term);
  };
  for (; field < static_cast<int>(std::size(kFieldOrder)); ++field)
    TextProcessor::forEachTerm(fieldText(kFieldOrder[field], page, meta, listScratch), add);
  terms.finishPage();
  return length;
}

uint32_t InvertedIndex::internTerm(std::string_view term) {
  // Readers only read the dictionary and every writer holds writerLock_, so
  // this lookup races with nothing that changes it.
  if (const auto it = termIds_.find(term); it != termIds_.end()) return it->second;
  std::unique_lock lock(termLock_);
  const auto id = static_cast<uint32_t>(terms_.size());
  const auto [entry, inserted] = termIds_.emplace(term, id);
  terms_.push_back(static_cast<uint32_t>(entry - termIds_.begin()));
  return id;
}

namespace {

// The fields a page is indexed under; their order is only the cache's.
constexpr std::string_view kIndexedFields[] = {"abstract", "annotation", "collections", "creators", "key",
                                               "notes",    "tags",       "text",        "title"};

constexpr int indexedFieldSlot(std::string_view field) {
  for (size_t i = 0; i < std::size(kIndexedFields); ++i)
    if (kIndexedFields[i] == field) return static_cast<int>(i);
  return -1;
}

// Tokenising field number -> field cache slot, -1: none.
constexpr std::array<int, std::size(kFieldOrder)> kFieldSlots = [] {
  std::array<int, std::size(kFieldOrder)> slots{};
  for (size_t i = 0; i < std::size(kFieldOrder); ++i) slots[i] = indexedFieldSlot(kFieldOrder[i]);
  return slots;
}();

}  // namespace

uint32_t InvertedIndex::fieldTermId_locked(int slot, uint32_t bare, std::string_view fieldTerm) {
  if (slot < 0) return internTerm(fieldTerm);
  std::vector<uint32_t>& cache = fieldTermCache_[static_cast<size_t>(slot)];
  const uint32_t id = internTerm(fieldTerm);
  if (bare >= cache.size()) cache.resize(static_cast<size_t>(bare) + 1, kNoFieldTerm);
  cache[bare] = id;
  return id;
}

void InvertedIndex::resolveKnownTerms(std::vector<velq::PageTerm>& terms) {
  // Lookups only, no insert: looking a term up changes nothing, so doing all
  // of the page's lookups up front, with the memory loads of later ones
  // started early, cannot change which ids new terms get.
  constexpr size_t kSlotAhead = 16;
  constexpr size_t kEntryAhead = 8;
  for (size_t i = 0; i < terms.size(); ++i) {
    if (i + kSlotAhead < terms.size()) termIds_.prefetchSlot(terms[i + kSlotAhead].hash);
    if (i + kEntryAhead < terms.size()) termIds_.prefetchEntry(terms[i + kEntryAhead].hash);
    velq::PageTerm& term = terms[i];
    const auto it = termIds_.find(term.token, term.hash);
    if (it == termIds_.end()) continue;
    term.bare = it->second;
    pagePostings_.prefetch(term.bare);
    writable_->prefetchPostings(term.bare);
    const int slot = kFieldSlots[static_cast<size_t>(term.field)];
    if (slot < 0) continue;
    const std::vector<uint32_t>& cache = fieldTermCache_[static_cast<size_t>(slot)];
    if (term.bare < cache.size() && cache[term.bare] != kNoFieldTerm) {
      term.fielded = cache[term.bare];
      pagePostings_.prefetch(term.fielded);
      writable_->prefetchPostings(term.fielded);
    }
  }
}

void InvertedIndex::internPageTerm(velq::PageTerm& term) {
  // The bare term first, then the field term: the order in which a token's
  // first occurrence in a field has always interned them.
  if (term.bare == velq::PageTerm::kUnknown) term.bare = internTerm(term.token);
  if (term.fielded == velq::PageTerm::kUnknown) {
    const auto field = static_cast<size_t>(term.field);
    std::string fieldTerm(kFieldOrder[field]);
    fieldTerm.push_back('_');
    fieldTerm.append(term.token);
    term.fielded = fieldTermId_locked(kFieldSlots[field], term.bare, fieldTerm);
  }
}

void InvertedIndex::appendPagePostings(int32_t pageId) {
  pagePostings_.group();
  writable_->addPagePostings(pageId, pagePostings_);
  pagePostings_.clear();
}

void InvertedIndex::appendPostings_locked(int32_t pageId, velq::PageTerms& page) {
  if (fieldTermCache_.size() < std::size(kIndexedFields)) fieldTermCache_.resize(std::size(kIndexedFields));
  pagePostings_.clear();
  std::vector<velq::PageTerm>& terms = page.terms();
  resolveKnownTerms(terms);
  const std::vector<uint32_t>& occurrences = page.occurrences();
  for (size_t position = 0; position < occurrences.size(); ++position) {
    velq::PageTerm& term = terms[occurrences[position]];
    if (term.bareSlot == velq::PageTerm::kUnknown) {
      internPageTerm(term);
      term.fieldedSlot = pagePostings_.slotOf(term.fielded);
      term.bareSlot = pagePostings_.slotOf(term.bare);
    }
    pagePostings_.addAt(term.fieldedSlot, static_cast<int32_t>(position));
    pagePostings_.addAt(term.bareSlot, static_cast<int32_t>(position));
  }
  appendPagePostings(pageId);
}

void InvertedIndex::preparePage(const Document& page, const DocumentMeta& meta,
                                velq::PreparedPage& out) {
  out.length = tokenizeFields(page, meta, out.terms);
  Document& stored = out.stored;
  stored = Document{};
  stored.id = page.id;
  stored.pageNumber = page.pageNumber;
  // Compressed when the page leaves the writable segment (a seal, most of
  // them built off this thread, or a write of the open folder).
  stored.text = page.text;
  stored.rawSize = static_cast<uint32_t>(
      std::min<uint64_t>(page.text.size(), std::numeric_limits<uint32_t>::max()));
  stored.offloaded = page.offloaded;
}

void InvertedIndex::addPrepared(velq::PreparedPage& prepared, const DocumentMeta& meta) {
  std::lock_guard lock(writerLock_);
  const int32_t pageId = nextPageId_.load(std::memory_order_relaxed);
  if (pageId == std::numeric_limits<int32_t>::max()) {
    std::cerr << "[Index] ERROR: page ids exhausted; page not added\n";
    return;
  }
  appendPostings_locked(pageId, prepared.terms);
  writable_->addPage(pageId, std::move(prepared.stored), prepared.length, meta);
  nextPageId_.store(pageId + 1, std::memory_order_release);
  maybeAutoCommit();
}

void InvertedIndex::addDocument(const Document& page, const DocumentMeta& meta) {
  // Each adding thread prepares into its own page, kept from page to page,
  // outside the writer lock.
  thread_local velq::PreparedPage prepared;
  preparePage(page, meta, prepared);
  addPrepared(prepared, meta);
}

void InvertedIndex::addDocuments(std::span<const Document> pages, const DocumentMeta& meta) {
  std::unique_lock batch(batchMutex_, std::try_to_lock);
  if (pages.size() < 2 || !batch.owns_lock()) {
    for (const Document& page : pages) addDocument(page, meta);
    return;
  }
  tokenizeAhead_.run(pages, meta, [&](size_t, velq::PreparedPage& prepared) { addPrepared(prepared, meta); });
}

// ---------------------------------------------------------------------------
// Terms and snapshots

std::optional<uint32_t> InvertedIndex::lookupTerm(std::string_view term) const {
  std::shared_lock lock(termLock_);
  const auto it = termIds_.find(term);
  if (it == termIds_.end()) return std::nullopt;
  return it->second;
}

uint64_t InvertedIndex::termCount() const {
  std::shared_lock lock(termLock_);
  return terms_.size();
}

int64_t InvertedIndex::Snapshot::findSegment(int32_t pageId) const {
  const auto it = std::lower_bound(ranges.begin(), ranges.end(), pageId,
                                   [](const PageRange& range, int32_t id) { return range.second < id; });
  if (it == ranges.end() || it->first > pageId) return -1;
  return it - ranges.begin();
}

void InvertedIndex::publishSnapshot() {
  auto snapshot = std::make_shared<Snapshot>();
  uint64_t pages = 0;
  uint64_t tokens = 0;
  for (const auto& segment : sealedSegments_) {
    if (segment->pageCount() == 0) continue;  // holds nothing a reader could find
    snapshot->segments.push_back(segment);
    snapshot->ranges.emplace_back(segment->firstPageId(), segment->lastPageId());
    pages += segment->pageCount();
    tokens += segment->totalLength();
  }
  snapshot->totalPages = static_cast<int32_t>(
      std::min<uint64_t>(pages, std::numeric_limits<int32_t>::max()));
  snapshot->nextPageId = nextPageId_.load(std::memory_order_acquire);
  snapshot->averagePageLength = pages == 0 ? 0.0 : static_cast<double>(tokens) / static_cast<double>(pages);
  std::shared_ptr<const Snapshot> published = std::move(snapshot);
  {
    std::lock_guard lock(snapshotMutex_);
    snapshot_.swap(published);
  }
  // `published` now holds the previous snapshot; it is released here,
  // outside the lock, or later by the last reader that still holds it.
}

std::shared_ptr<const InvertedIndex::Snapshot> InvertedIndex::loadSnapshot() const {
  std::lock_guard lock(snapshotMutex_);
  return snapshot_;
}

InvertedIndex::IndexView InvertedIndex::getView() const {
  const std::shared_ptr<const Snapshot> snapshot = loadSnapshot();
  IndexView view;
  static_cast<Snapshot&>(view) = *snapshot;
  return view;
}

InvertedIndex::PageLocation InvertedIndex::locatePage(int32_t pageId) const {
  const std::shared_ptr<const Snapshot> snapshot = loadSnapshot();
  if (pageId < 0 || pageId >= snapshot->nextPageId) return {};
  const int64_t at = snapshot->findSegment(pageId);
  if (at < 0) return {};
  const std::shared_ptr<ISegmentReader>& segment = snapshot->segments[static_cast<size_t>(at)];
  const Document* page = segment->getDocument(pageId);
  if (page == nullptr) return {};
  return {segment, page};
}

std::shared_ptr<const Document> InvertedIndex::getDocument(int32_t pageId) const {
  const PageLocation found = locatePage(pageId);
  if (found.page == nullptr) return nullptr;
  return std::shared_ptr<const Document>(found.segment, found.page);
}

std::shared_ptr<const DocumentMeta> InvertedIndex::getDocumentMeta(int32_t pageId) const {
  const PageLocation found = locatePage(pageId);
  if (found.page == nullptr) return nullptr;
  const DocumentMeta* meta = found.segment->getDocumentMeta(found.page->id);
  if (meta == nullptr) return nullptr;
  return std::shared_ptr<const DocumentMeta>(found.segment, meta);
}

// ---------------------------------------------------------------------------
// Files and counters

void InvertedIndex::addNewDoc() { uniqueFileCount_.fetch_add(1, std::memory_order_relaxed); }

int32_t InvertedIndex::getUniqueFileCount() const {
  return uniqueFileCount_.load(std::memory_order_relaxed);
}

bool InvertedIndex::containsFileKey_locked(const std::string& key) const {
  return fileKeys_.count(key) != 0;
}

bool InvertedIndex::insertFileKey_locked(const std::string& key) {
  return fileKeys_.insert(key).second;
}

bool InvertedIndex::claimFileKey(const std::string& key) {
  std::lock_guard lock(g_indexed_docs_mutex);
  if (!insertFileKey_locked(key)) return false;
  addNewDoc();
  return true;
}

// ---------------------------------------------------------------------------
// Sealing

std::shared_ptr<SealedSegmentReader> InvertedIndex::sealPrefix_locked(uint64_t count) {
  return velq::sealPrefix(*writable_, count);
}

void InvertedIndex::leaveOpenFolder_locked(int32_t openBefore) {
  // Segment ids are never reused: the open folder's pages may now be in the
  // sealed segment, so later writes of the writable segment start afresh, in
  // a folder above every id handed out while this one was open (this seal's
  // segment, a merge's output), which may be listed by now.
  if (openSegmentId_ == openBefore) {
    const int32_t above = std::max(openSegmentId_, highestAllocatedSegmentId_);
    openSegmentId_ = above < std::numeric_limits<int32_t>::max() ? above + 1 : above;
  }
  lastFlushedPageId_ = -1;
  lastSealTime_ = Clock::now();
}

void InvertedIndex::seal(uint64_t count, bool persist) {
  completeBackgroundSeal_locked();
  if (count == 0 || writable_->empty()) return;
  std::shared_ptr<SealedSegmentReader> segment = sealPrefix_locked(count);

  const bool toDisk = persist && !directory_.empty();
  const int32_t openBefore = openSegmentId_;
  // A failed write leaves the segment pending (id -1): the next flush or
  // write_index tries again.
  if (toDisk) persistSealedSegment_locked(segment);
  sealedSegments_.push_back(std::move(segment));
  leaveOpenFolder_locked(openBefore);
  publishSnapshot();
  if (toDisk) save_global_metadata(directory_);
  mergeCv_.notify_one();
}

void InvertedIndex::sealWholeInBackground_locked() {
  completeBackgroundSeal_locked();
  if (writable_->empty()) return;
  const int32_t openBefore = openSegmentId_;
  // The folder is made now, under the lock, so that no other write takes
  // its id meanwhile; unlisted, a kill leaves it for the next load to remove.
  const int32_t id = allocateSegmentId_locked();
  if (id < 0 || !velq::index_format::createDirectories(velq::index_format::segmentDir(directory_, id))) {
    seal(writable_->pageCount(), true);
    return;
  }
  backgroundSeal_.start(std::exchange(writable_, std::make_shared<InMemorySegmentReader>()),
                        directory_, id);
  leaveOpenFolder_locked(openBefore);
}

void InvertedIndex::completeBackgroundSeal_locked() {
  if (listBackgroundSeal_locked() && !directory_.empty()) save_global_metadata(directory_);
}

bool InvertedIndex::listBackgroundSeal_locked() {
  if (!backgroundSeal_.busy()) return false;
  velq::BackgroundSeal::Result result = backgroundSeal_.take();
  if (result.error) {
    std::cerr << "[Index] ERROR: background seal failed; sealing on the adding thread\n";
    result.segment = velq::sealPrefix(*result.pages, result.pages->pageCount());
  }
  // Every change of directory lists the background seal first; a segment
  // written elsewhere all the same is kept as pending.
  if (result.segmentId >= 0 && result.indexDir == directory_) result.segment->setSegmentId(result.segmentId);
  sealedSegments_.push_back(std::move(result.segment));
  publishSnapshot();
  mergeCv_.notify_one();
  return true;
}

// ---------------------------------------------------------------------------
// Test hooks

void InvertedIndex::sealPendingPages() {
  std::lock_guard lock(writerLock_);
  seal(writable_->pageCount(), false);
}

void InvertedIndex::sealAllForTest(bool persist) {
  std::lock_guard lock(writerLock_);
  seal(writable_->pageCount(), persist);
}

void InvertedIndex::sealForTest(uint64_t count, bool persist) {
  std::lock_guard lock(writerLock_);
  seal(count, persist);
}

uint64_t InvertedIndex::sealedSegmentCountForTest() {
  std::lock_guard lock(writerLock_);
  completeBackgroundSeal_locked();
  return sealedSegments_.size();
}

uint64_t InvertedIndex::writablePageCountForTest() {
  std::lock_guard lock(writerLock_);
  completeBackgroundSeal_locked();
  return writable_->pageCount();
}

int32_t InvertedIndex::openSegmentIdForTest() {
  std::lock_guard lock(writerLock_);
  completeBackgroundSeal_locked();
  return openSegmentId_;
}

void InvertedIndex::setWritableBytesToWriteForTest(uint64_t bytes) {
  std::lock_guard lock(writerLock_);
  writableBytesToWrite_ = bytes;
}

namespace velq {
namespace {
std::atomic<int32_t> g_realtime_search_ms{InvertedIndex::kDefaultRealtimeIntervalMs};
std::atomic<uint64_t> g_resident_budget{InvertedIndex::kDefaultResidentBudget};
}  // namespace

void set_engine_settings(const EngineSettings& settings) {
  g_realtime_search_ms = settings.realtime_search_ms;
  g_resident_budget = settings.resident_budget;
}

EngineSettings engine_settings() { return {g_realtime_search_ms.load(), g_resident_budget.load()}; }

}  // namespace velq
