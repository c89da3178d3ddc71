// InvertedIndex: loading an index directory and bringing the index's state to
// disk. Layout and damage rules: index_format.h; the open folder:
// open_segment.h.
//
// Durability (the service is only ever killed):
//   * the index metadata is rewritten through temp + fsync + rename, and only
//     after every segment it names and the term dictionary entries those
//     segments use are durable;
//   * a segment folder is written once, whole, into a fresh folder, and a
//     folder leaves the disk only after a durable metadata stops naming it;
//   * term_dict is append-only: a failed append is cut back, and a torn tail
//     left by a kill is cut before the next append;
//   * a load deletes only folders that the metadata does not name, or the
//     whole directory when it holds a complete, different version marker.

#include <algorithm>
#include <atomic>
#include <exception>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <sstream>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/heap_trim.h"
#include "textindex/index_directory.h"
#include "textindex/index_format.h"
#include "textindex/inverted_index.h"
#include "textindex/metadata_ids.h"
#include "textindex/open_segment.h"
#include "textindex/term_dictionary.h"

namespace fmt = velq::index_format;
namespace fs = std::filesystem;

namespace velq {

uint64_t parseResidentBudget(const char* value) {
  constexpr uint64_t kDefault = InvertedIndex::kDefaultResidentBudget;
  if (value == nullptr) return kDefault;
  std::string_view text(value);
  uint64_t multiplier = 1;
  if (!text.empty()) {
    switch (text.back()) {
      case 'k': case 'K': multiplier = uint64_t{1} << 10; break;
      case 'm': case 'M': multiplier = uint64_t{1} << 20; break;
      case 'g': case 'G': multiplier = uint64_t{1} << 30; break;
      default: break;
    }
    if (multiplier != 1) text.remove_suffix(1);
  }
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  if (i == text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return kDefault;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  uint64_t number = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    if (number > (kMax - digit) / 10) return kDefault;
    number = number * 10 + digit;
  }
  if (number > kMax / multiplier) return kDefault;
  return number * multiplier;
}

}  // namespace velq

namespace {

std::string parentOf(const std::string& path) {
  return fs::path(path).lexically_normal().parent_path().string();
}

// The id after `id`, or `id` itself at the top of the range (the allocator
// then reports that no id is free).
int32_t nextSegmentIdAbove(int32_t id) {
  return id < std::numeric_limits<int32_t>::max() ? id + 1 : id;
}

bool contains(const std::vector<int32_t>& ids, int32_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Highest metadata id among the metas of pages in documents; -1 when none.
int32_t highestMetaId(const velq::DocumentMap& documents, const velq::MetaMap& metas) {
  int32_t highest = -1;
  for (const auto& entry : documents)
    if (metas.count(entry.second.id) != 0) highest = std::max(highest, entry.second.id);
  return highest;
}

// Highest term id among postings; -1 when there are none.
int64_t highestTermId(const velq::PostingMap& postings) {
  int64_t highest = -1;
  for (const auto& entry : postings) highest = std::max<int64_t>(highest, entry.first);
  return highest;
}

// The file keys of the files whose pages are in documents.
std::vector<std::string> fileKeysOf(const velq::DocumentMap& documents, const velq::MetaMap& metas) {
  std::vector<std::string> keys;
  for (const auto& entry : documents) {
    const auto meta = metas.find(entry.second.id);
    if (meta != metas.end()) keys.push_back(meta->second.fileHash);
  }
  return keys;
}

// True when the listed folders take more bytes than budget: their text and
// metadata then stay on disk (with the message saying so).
bool mustLoadOffloaded(const std::string& dir, const std::vector<int32_t>& listed, uint64_t budget) {
  uint64_t onDisk = 0;
  for (int32_t id : listed) onDisk += velq::segmentFolderBytes(dir, id);
  if (onDisk <= budget) return false;
  std::cout << "[Index] " << onDisk / 1048576 << " MB on disk exceeds resident budget ("
            << budget / 1048576 << " MB): loading text/metadata offloaded" << std::endl;
  return true;
}

// Threads that open segment folders at once while an index loads. Each holds
// a folder's decoded summary or its 4 MiB read pieces until the folder is
// built: more threads open little faster and raise the load's peak memory.
constexpr size_t kOpenThreads = 2;

struct LoadedSegments {
  std::vector<std::shared_ptr<SealedSegmentReader>> segments;  // ids set
  std::vector<int32_t> ids;
  int32_t highestPage = -1;
  int32_t highestMeta = -1;
};

// Reads the listed folders in order. A folder that cannot be read is
// skipped; so is one whose term ids reach beyond the dictionary (they would
// alias terms interned later; refusing it lets its files leave the file-key
// set and be indexed again) and one whose pages do not come after the
// earlier segments' (snapshots need ascending, disjoint ranges).
// termCount is asked for once the folders are open (the dictionary loads
// meanwhile).
LoadedSegments loadListedSegments(const std::string& dir, const std::vector<int32_t>& listed,
                                  bool offloaded, const std::function<uint64_t()>& termCountOnceOpen) {
  // Folders open independently of one another: a few threads open them at
  // once; the checks between them below run in the listed order as before.
  // Postings stay in the folders and are decoded as searches read them.
  std::vector<std::shared_ptr<SealedSegmentReader>> opened(listed.size());
  std::vector<std::exception_ptr> failures(listed.size());
  std::atomic<size_t> next{0};
  const auto openNext = [&] {
    for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < listed.size();) {
      try {
        opened[i] = SealedSegmentReader::open_from_directory(fmt::segmentDir(dir, listed[i]), offloaded);
      } catch (...) {
        failures[i] = std::current_exception();
      }
    }
  };
  const size_t threads = std::min<size_t>(
      {listed.size(), kOpenThreads, std::max<size_t>(1, std::thread::hardware_concurrency())});
  std::vector<std::thread> helpers;
  for (size_t t = 1; t < threads; ++t) helpers.emplace_back(openNext);
  openNext();
  for (std::thread& helper : helpers) helper.join();
  const uint64_t termCount = termCountOnceOpen();
  for (const std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);

  LoadedSegments loaded;
  for (size_t i = 0; i < listed.size(); ++i) {
    const int32_t id = listed[i];
    const std::string folder = fmt::segmentDir(dir, id);
    std::shared_ptr<SealedSegmentReader> segment = std::move(opened[i]);
    if (!segment) continue;
    if (segment->maxTermId() >= static_cast<int64_t>(termCount)) {
      std::cout << "[Index] WARNING: segment " << id << " has postings with term ids up to "
                << segment->maxTermId() << " but term_dict only has " << termCount
                << " terms — dictionary file missing/truncated?" << std::endl;
      continue;
    }
    if (segment->pageCount() > 0 && segment->firstPageId() <= loaded.highestPage) {
      std::cerr << "[Index] segment " << folder << " refused: its pages overlap earlier segments\n";
      continue;
    }
    segment->setSegmentId(id);
    if (segment->pageCount() > 0) loaded.highestPage = segment->lastPageId();
    loaded.highestMeta =
        std::max(loaded.highestMeta, highestMetaId(segment->documents(), segment->metas()));
    loaded.ids.push_back(id);
    loaded.segments.push_back(std::move(segment));
  }
  return loaded;
}

// The open folder's complete pages above `above`, unless the folder cannot
// be read or names terms the dictionary lacks.
std::optional<velq::OpenSegmentContent> readOpenFolder(const std::string& dir, int32_t openId,
                                                       int32_t above, uint64_t termCount) {
  std::optional<velq::OpenSegmentContent> open =
      velq::readOpenSegment(fmt::segmentDir(dir, openId), above);
  if (open && highestTermId(open->postings) >= static_cast<int64_t>(termCount)) {
    std::cerr << "[Index] open segment " << fmt::segmentDir(dir, openId)
              << " refused: term ids beyond the dictionary\n";
    return std::nullopt;
  }
  return open;
}

}  // namespace

// ---------------------------------------------------------------------------
// Settings

uint64_t InvertedIndex::residentIndexBudget() { return velq::engine_settings().resident_budget; }

void InvertedIndex::setVectorTableToClear(const std::string& path) {
  std::lock_guard lock(writerLock_);
  vectorTableToClear_ = path;
}

void InvertedIndex::setResidentBudgetForTest(uint64_t bytes) {
  std::lock_guard lock(writerLock_);
  residentBudgetOverride_ = bytes;
}

// ---------------------------------------------------------------------------
// The term dictionary

void InvertedIndex::loadTermDict_locked(const std::string& dir) {
  std::vector<uint32_t> terms;
  velq::TermIdMap ids;
  velq::TermDictionaryReadResult read;
  std::ifstream in(fmt::termDictPath(dir), std::ios::binary);
  if (in) read = velq::readTermDictionary(in, terms, ids);
  if (read.tornTail)
    std::cerr << "[Index] " << fmt::termDictPath(dir) << ": dropping an unfinished block after "
              << read.validBytes << " bytes\n";
  {
    std::unique_lock termLock(termLock_);
    terms_ = std::move(terms);
    termIds_ = std::move(ids);
    fieldTermCache_.clear();
  }
  savedTermCount_ = terms_.size();
  termDictBytes_ = read.validBytes;
}

bool InvertedIndex::persistTermDict_locked(const std::string& dir) {
  const uint64_t count = terms_.size();
  if (count == savedTermCount_) return true;
  fmt::createDirectories(dir);
  const std::string path = fmt::termDictPath(dir);
  std::error_code ec;
  const bool existed = fs::exists(path, ec);
  const uint64_t size = existed ? fs::file_size(path, ec) : 0;
  if (existed && ec) {
    std::cerr << "[Index] ERROR: cannot open " << dir
              << "/term_dict for append — dictionary delta NOT saved\n";
    return false;
  }

  // The file lost terms that were saved: write the whole dictionary afresh.
  if (size < termDictBytes_) {
    std::ostringstream all(std::ios::binary);
    velq::writeTermDictionaryBlock(all, termIds_, terms_, 0, count);
    const std::string bytes = std::move(all).str();
    if (!fmt::writeFileDurably(path, bytes)) {
      std::cerr << "[Index] ERROR: term_dict write failed — delta not marked saved\n";
      return false;
    }
    termDictBytes_ = bytes.size();
    savedTermCount_ = count;
    return true;
  }
  // A torn tail of an earlier, interrupted append goes before we append.
  if (size > termDictBytes_ && !fmt::truncateFile(path, termDictBytes_)) {
    std::cerr << "[Index] ERROR: term_dict write failed — delta not marked saved\n";
    return false;
  }

  std::ostringstream block(std::ios::binary);
  velq::writeTermDictionaryBlock(block, termIds_, terms_, savedTermCount_, count);
  const std::string bytes = std::move(block).str();
  bool ok = false;
  {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    if (!out) {
      std::cerr << "[Index] ERROR: cannot open " << dir
                << "/term_dict for append — dictionary delta NOT saved\n";
      return false;
    }
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    ok = static_cast<bool>(out);
  }
  ok = ok && fmt::syncPath(path) && (existed || fmt::syncPath(dir));
  if (!ok) {
    fmt::truncateFile(path, termDictBytes_);
    std::cerr << "[Index] ERROR: term_dict write failed — delta not marked saved\n";
    return false;
  }
  termDictBytes_ += bytes.size();
  savedTermCount_ = count;
  return true;
}

// ---------------------------------------------------------------------------
// Segments and the index metadata

int32_t InvertedIndex::allocateSegmentId_locked() {
  // The open folder the durable metadata names is never taken, even while it
  // does not exist: a load would read a segment cut short there as open
  // pages. Folders of listed segments exist, or a sealed segment holds them.
  auto inUse = [this](int32_t id) {
    if (id == durableOpenSegmentId_) return true;
    for (const auto& segment : sealedSegments_)
      if (segment->segmentId() == id) return true;
    return velq::segmentPathTaken(directory_, id);
  };
  int32_t id = std::max(openSegmentId_, 0);
  while (id < std::numeric_limits<int32_t>::max() && inUse(id)) ++id;
  if (id == std::numeric_limits<int32_t>::max()) {
    std::cerr << "[Index] ERROR: no free segment id in " << directory_ << "\n";
    return -1;
  }
  highestAllocatedSegmentId_ = std::max(highestAllocatedSegmentId_, id);
  // While the open folder holds appended pages it stays the open folder: the
  // next write_index appends only the pages after them, to it.
  if (lastFlushedPageId_ < 0) openSegmentId_ = id + 1;
  return id;
}

bool InvertedIndex::persistSealedSegment_locked(std::shared_ptr<SealedSegmentReader>& segment) {
  if (directory_.empty() || !persistTermDict_locked(directory_)) return false;
  const int32_t id = allocateSegmentId_locked();
  if (id < 0) return false;
  const std::string folder = fmt::segmentDir(directory_, id);
  SealedSegmentReader::WrittenLayout layout;
  if (!segment->write_to_directory(folder, &layout)) {
    velq::removeSegmentFolder(directory_, id);
    return false;
  }
  // The expanded segment goes once no snapshot holds it; without a twin
  // (its files cannot be opened again) it simply stays.
  if (std::shared_ptr<SealedSegmentReader> twin = segment->writtenTwin(folder, layout))
    segment = std::move(twin);
  segment->setSegmentId(id);
  return true;
}

bool InvertedIndex::writePendingSegments_locked() {
  bool replaced = false;
  bool ok = true;
  for (auto& segment : sealedSegments_) {
    if (segment->segmentId() >= 0) continue;
    if (!persistSealedSegment_locked(segment)) {
      ok = false;
      break;
    }
    replaced = true;
  }
  if (replaced) publishSnapshot();
  return ok;
}

bool InvertedIndex::persistPendingSegments_locked(const std::string& dir) {
  if (dir.empty()) return true;
  const bool pending = std::any_of(sealedSegments_.begin(), sealedSegments_.end(),
                                   [](const auto& segment) { return segment->segmentId() < 0; });
  if (!pending && !metadataDirty_) return true;
  return save_global_metadata(dir);
}

std::pair<int32_t, int32_t> InvertedIndex::chooseOpenFolder_locked() const {
  const int32_t current = openSegmentId_;
  if (current == durableOpenSegmentId_)
    return {current, std::max(durableOpenHighPageId_, lastFlushedPageId_)};
  // The current open folder holds the writable pages up to the last flushed
  // page id. Moving to it is safe unless the writable segment still holds a
  // page above that which only the durable open folder has.
  const std::vector<int32_t> unflushed = writable_->pageIdsAbove(lastFlushedPageId_);
  if (durableOpenSegmentId_ >= 0 && !unflushed.empty() && unflushed.front() <= durableOpenHighPageId_)
    return {durableOpenSegmentId_, durableOpenHighPageId_};
  return {current, lastFlushedPageId_};
}

bool InvertedIndex::save_global_metadata(const std::string& dir) {
  if (dir.empty() || dir != directory_) return false;
  listBackgroundSeal_locked();
  if (!fmt::createDirectories(dir) || !writePendingSegments_locked() ||
      !persistTermDict_locked(dir)) {
    metadataDirty_ = true;
    std::cerr << "[Index] ERROR: " << fmt::indexMetadataPath(dir)
              << " not rewritten; retried at the next flush\n";
    return false;
  }

  const auto [openId, openHigh] = chooseOpenFolder_locked();
  fmt::IndexMetadata metadata;
  metadata.nextPageId = nextPageId_.load(std::memory_order_relaxed);
  metadata.openSegmentId = static_cast<uint32_t>(std::max(openId, 0));
  std::vector<int32_t> named;
  for (const auto& segment : sealedSegments_) {
    metadata.segmentIds.push_back(static_cast<uint32_t>(segment->segmentId()));
    named.push_back(segment->segmentId());
  }
  // A load would take a listed folder for open pages, or a later rewrite
  // delete a segment as the old open folder: never name one id as both.
  if (contains(named, static_cast<int32_t>(metadata.openSegmentId))) {
    metadataDirty_ = true;
    std::cerr << "[Index] ERROR: open segment id " << metadata.openSegmentId
              << " is also a listed segment; " << fmt::indexMetadataPath(dir) << " not rewritten\n";
    return false;
  }
  named.push_back(openId);
  if (!fmt::writeFileDurably(fmt::indexMetadataPath(dir), fmt::encodeIndexMetadata(metadata))) {
    metadataDirty_ = true;
    return false;
  }

  // The new metadata is durable: what only the old one named may go.
  for (int32_t id : durableFolderIds_)
    if (id >= 0 && !contains(named, id)) velq::removeSegmentFolder(dir, id);
  durableFolderIds_ = std::move(named);
  durableOpenSegmentId_ = openId;
  durableOpenHighPageId_ = openHigh;
  metadataDirty_ = false;

  const std::vector<int32_t> uncovered = writable_->pageIdsAbove(openHigh);
  durablePageLimit_.store(uncovered.empty() ? metadata.nextPageId : uncovered.front(),
                          std::memory_order_release);
  return true;
}

void InvertedIndex::resetDiskState_locked(const std::string& dir) {
  directory_ = dir;
  for (const auto& segment : sealedSegments_) segment->setSegmentId(-1);
  savedTermCount_ = 0;
  termDictBytes_ = 0;
  durableFolderIds_.clear();
  durableOpenSegmentId_ = -1;
  durableOpenHighPageId_ = -1;
  lastFlushedPageId_ = -1;
  metadataDirty_ = true;
  durablePageLimit_.store(0, std::memory_order_release);
}

// ---------------------------------------------------------------------------
// write_index

bool InvertedIndex::appendOpenSegment_locked(const std::vector<int32_t>& pageIds) {
  // Only a folder this run created is appended to: its file lengths are
  // known, so a failed append can be cut back exactly.
  if (lastFlushedPageId_ < 0) {
    const int32_t id = allocateSegmentId_locked();
    if (id < 0) return false;
    openSegmentId_ = id;
  }
  writable_->settleText(pageIds);
  if (!persistTermDict_locked(directory_) ||
      !velq::appendOpenSegmentPages(fmt::segmentDir(directory_, openSegmentId_), *writable_,
                                    pageIds)) {
    // Whatever the folder holds now, the next call starts a fresh one.
    lastFlushedPageId_ = -1;
    return false;
  }
  lastFlushedPageId_ = pageIds.back();
  return true;
}

bool InvertedIndex::write_index(const std::string& dir) {
  std::lock_guard lock(writerLock_);
  return writeIndex_locked(dir);
}

bool InvertedIndex::write_index_to_own_directory() {
  std::lock_guard lock(writerLock_);
  return !directory_.empty() && writeIndex_locked(directory_);
}

bool InvertedIndex::writeIndex_locked(const std::string& dir) {
  completeBackgroundSeal_locked();
  if (dir != directory_) resetDiskState_locked(dir);
  if (!fmt::createDirectories(dir)) return false;
  bool ok = writePendingSegments_locked();
  const std::vector<int32_t> pages = writable_->pageIdsAbove(lastFlushedPageId_);
  if (ok && !pages.empty()) ok = appendOpenSegment_locked(pages);
  return save_global_metadata(dir) && ok;
}

// ---------------------------------------------------------------------------
// load_index

bool InvertedIndex::load_index(const std::string& dir) {
  std::lock_guard lock(writerLock_);
  completeBackgroundSeal_locked();
  fmt::createDirectories(dir);
  fmt::IndexMetadata stored;
  std::string magic;
  fmt::MetadataStatus status = fmt::readIndexMetadata(dir, stored, magic);
  std::error_code ec;
  // Present but not openable (permissions, a folder in its place): as
  // damaged, never as absent, or the next flush would replace it.
  if (status == fmt::MetadataStatus::kMissing &&
      fs::exists(fs::symlink_status(fmt::indexMetadataPath(dir), ec)))
    status = fmt::MetadataStatus::kDamaged;
  switch (status) {
    case fmt::MetadataStatus::kMissing:
      resetDiskState_locked(dir);
      return false;
    case fmt::MetadataStatus::kDamaged:
      // Not adopted: nothing of this run may overwrite what may be repaired.
      std::cerr << "[Index] ERROR: " << fmt::indexMetadataPath(dir)
                << " is damaged or unreadable; the index is not loaded and nothing on disk"
                   " is changed\n";
      return false;
    case fmt::MetadataStatus::kOtherVersion:
      std::cout << magic << " not match!" << std::endl;
      fmt::removeTreeWithin(dir, dir);
      if (!vectorTableToClear_.empty())
        fmt::removeTreeWithin(parentOf(vectorTableToClear_), vectorTableToClear_);
      resetDiskState_locked(dir);
      return false;
    case fmt::MetadataStatus::kOk:
      break;
  }
  loadStored_locked(dir, stored);
  return true;
}

void InvertedIndex::loadStored_locked(const std::string& dir, const fmt::IndexMetadata& stored) {
  // The load reads through buffers of many megabytes: their memory goes
  // back as they are freed, or the service would keep the load's peak.
  const velq::platform::HeapReturnScope heapReturn;
  resetDiskState_locked(dir);
  sealedSegments_.clear();
  writable_ = std::make_shared<InMemorySegmentReader>();
  {
    std::lock_guard keys(g_indexed_docs_mutex);
    fileKeys_.clear();
  }
  uniqueFileCount_.store(0, std::memory_order_relaxed);
  const auto openId = static_cast<int32_t>(stored.openSegmentId);
  std::vector<int32_t> listed;
  for (uint32_t id : stored.segmentIds)
    if (id != fmt::kUnwrittenSegmentId) listed.push_back(static_cast<int32_t>(id));
  const bool openIsListed = contains(listed, openId);
  std::vector<int32_t> named = listed;
  named.push_back(openId);
  velq::removeSegmentFoldersExcept(dir, named);

  residentBudget_ = residentBudgetOverride_ ? *residentBudgetOverride_ : residentIndexBudget();
  // The dictionary loads while the folders open; this thread holds the
  // writer lock for both, and nothing reads the dictionary before the join.
  std::exception_ptr dictionaryFailure;
  std::thread dictionary([this, &dir, &dictionaryFailure] {
    try {
      loadTermDict_locked(dir);
    } catch (...) {
      dictionaryFailure = std::current_exception();
    }
  });
  const auto joinDictionary = [&] {
    if (dictionary.joinable()) dictionary.join();
    if (dictionaryFailure) std::rethrow_exception(std::exchange(dictionaryFailure, nullptr));
    return static_cast<uint64_t>(terms_.size());
  };
  LoadedSegments loaded;
  try {
    loaded = loadListedSegments(dir, listed, mustLoadOffloaded(dir, listed, residentBudget_), joinDictionary);
  } catch (...) {
    if (dictionary.joinable()) dictionary.join();
    throw;
  }
  auto takeFileKeys = [this](const velq::DocumentMap& documents, const velq::MetaMap& metas) {
    const std::vector<std::string> keys = fileKeysOf(documents, metas);
    std::lock_guard lock(g_indexed_docs_mutex);
    for (const std::string& key : keys)
      if (insertFileKey_locked(key)) addNewDoc();
  };
  for (const auto& segment : loaded.segments) takeFileKeys(segment->documents(), segment->metas());
  sealedSegments_ = std::move(loaded.segments);
  int32_t highestPage = loaded.highestPage;
  int32_t highestMeta = loaded.highestMeta;

  // The open folder's pages go back into the writable segment. Pages that a
  // partial seal already put into a listed segment are left out. An open id
  // that is also listed (written by an older release) is left for a fresh one.
  highestAllocatedSegmentId_ = openId;
  for (int32_t id : listed) highestAllocatedSegmentId_ = std::max(highestAllocatedSegmentId_, id);
  openSegmentId_ = openIsListed ? nextSegmentIdAbove(highestAllocatedSegmentId_) : openId;
  int32_t openHigh = -1;
  if (!openIsListed) {
    std::optional<velq::OpenSegmentContent> open =
        readOpenFolder(dir, openId, highestPage, terms_.size());
    if (open) {
      durableFolderIds_.push_back(openId);
      takeFileKeys(open->documents, open->metas);
      highestMeta = std::max(highestMeta, highestMetaId(open->documents, open->metas));
      highestPage = std::max(highestPage, open->highestSeen);
      openHigh = open->highestKept;
      writable_->restore(std::move(open->documents), std::move(open->metas),
                         std::move(open->lengths), std::move(open->postings));
    }
  }

  const int32_t nextPageId =
      highestPage == std::numeric_limits<int32_t>::max()
          ? highestPage
          : std::max(stored.nextPageId, highestPage + 1);
  nextPageId_.store(nextPageId, std::memory_order_release);
  if (highestMeta >= 0 && highestMeta < std::numeric_limits<int32_t>::max())
    velq::raise_global_docid(highestMeta + 1);

  // Refused folders are not counted as named: no rewrite deletes them, and
  // the next load removes them as unlisted. The named open folder is kept
  // from fresh segments even when it is missing or refused.
  durableFolderIds_.insert(durableFolderIds_.end(), loaded.ids.begin(), loaded.ids.end());
  if (!openIsListed) {
    durableOpenSegmentId_ = openId;
    durableOpenHighPageId_ = openHigh;
  }
  metadataDirty_ = false;
  durablePageLimit_.store(nextPageId, std::memory_order_release);
  publishSnapshot();
}
