// InvertedIndex: the auto-commit check, the flusher and merge threads, and
// merging. Lock order: flusherMutex_ or mergeMutex_, then writerLock_, then
// termLock_. Each thread holds its own mutex except while it waits; the
// mutexes guard only those waits (and the pause flag of the merge thread).

#include <algorithm>
#include <iterator>
#include <iostream>
#include <stdexcept>

#include "platform/heap_trim.h"
#include "textindex/index_directory.h"
#include "textindex/inverted_index.h"
#include "textindex/merge_window.h"

namespace {

// The longest wait of either thread: a stop or a missed wake-up takes effect
// within one tick.
constexpr std::chrono::milliseconds kMaxTick{500};
constexpr std::chrono::milliseconds kMinTick{10};

}  // namespace

void InvertedIndex::startBackgroundThreads() {
  if (flushInterval_.count() > 0) flusherThread_ = std::thread([this] { flusherLoop(); });
  mergeThread_ = std::thread([this] { mergeLoop(); });
}

void InvertedIndex::stop_background_threads() {
  flusherStop_.store(true);
  {
    // Taken once so that a flusher between its stop check and its wait
    // cannot miss the wake-up.
    std::lock_guard wait(flusherMutex_);
  }
  flusherCv_.notify_all();
  if (flusherThread_.joinable()) flusherThread_.join();

  mergeStop_.store(true);
  {
    std::lock_guard wait(mergeMutex_);
  }
  mergeCv_.notify_all();
  if (mergeThread_.joinable()) mergeThread_.join();
}

// ---------------------------------------------------------------------------
// Sealing

void InvertedIndex::maybeAutoCommit() {
  if (backgroundSeal_.ready()) completeBackgroundSeal_locked();
  const uint64_t pages = writable_->pageCount();
  if (pages == 0) return;
  if (pages >= bufferedPageLimit_) {
    seal(std::max<uint64_t>(bufferedPageLimit_, 1), true);
  } else if (pages >= secondSealThreshold_) {
    if (directory_.empty()) seal(pages, true);
    else sealWholeInBackground_locked();
  } else if (!directory_.empty() && writable_->approximateBytes() >= writableBytesToWrite_) {
    // Written, the pages cost a fraction of their expanded form: memory
    // stays bounded however fast pages arrive between realtime seals.
    sealWholeInBackground_locked();
  } else if (flushInterval_.count() > 0 && Clock::now() - lastSealTime_ >= flushInterval_) {
    seal(pages, false);
  }
}

void InvertedIndex::flusherLoop() {
  // 500 ms with the service's settings; shorter only when an interval is
  // shorter than that, so that short intervals (tests) are honoured.
  std::chrono::milliseconds tick = std::min(kMaxTick, flushInterval_);
  if (realtimeInterval_.count() > 0) tick = std::min(tick, realtimeInterval_);
  tick = std::max(tick, kMinTick);

  std::unique_lock wait(flusherMutex_);
  while (!flusherStop_.load()) {
    flusherCv_.wait_for(wait, tick, [this] { return flusherStop_.load(); });
    if (flusherStop_.load()) break;
    // An exception must not end the service: the pages stay in memory and
    // pending, and the next tick tries again.
    try {
      flusherStep();
    } catch (const std::exception& error) {
      std::cerr << "[Index] ERROR: flusher step failed: " << error.what() << "; retried\n";
    } catch (...) {
      std::cerr << "[Index] ERROR: flusher step failed; retried\n";
    }
  }
}

void InvertedIndex::flusherStep() {
  bool handedOver = false;
  {
    std::lock_guard writer(writerLock_);
    throwInjectedFailure();
    // Waiting here for a background seal would hold up the adding thread:
    // the next tick does what this one would.
    if (backgroundSeal_.busy() && !backgroundSeal_.ready()) return;
    completeBackgroundSeal_locked();
    const Clock::time_point now = Clock::now();
    const bool realtimeDue = realtimeInterval_.count() > 0 && !writable_->empty() &&
                             now - lastRealtimeSeal_ >= realtimeInterval_;
    if (now - lastFlush_ >= flushInterval_) {
      lastFlush_ = now;
      if (!writable_->empty()) seal(writable_->pageCount(), true);
      // Also retries segment and metadata writes that failed earlier.
      persistPendingSegments_locked(directory_);
    } else if (realtimeDue && !directory_.empty()) {
      // Built and written off the writer lock, so that adding goes on
      // meanwhile; listed below, as soon as it is done.
      lastRealtimeSeal_ = now;
      sealWholeInBackground_locked();
      handedOver = true;
    } else if (realtimeDue) {
      lastRealtimeSeal_ = now;
      seal(writable_->pageCount(), false);  // an index without a directory
    }
  }
  if (!handedOver) return;
  backgroundSeal_.waitUntilIdle();
  std::lock_guard writer(writerLock_);
  // The adding thread may have listed it already, and handed over another.
  if (backgroundSeal_.ready()) completeBackgroundSeal_locked();
}

void InvertedIndex::throwInjectedFailure() {
  if (injectedFailures_.load(std::memory_order_relaxed) > 0 &&
      injectedFailures_.fetch_sub(1, std::memory_order_relaxed) > 0)
    throw std::runtime_error("injected failure");
}

// ---------------------------------------------------------------------------
// Merging

void InvertedIndex::mergeLoop() {
  std::unique_lock wait(mergeMutex_);
  while (!mergeStop_.load()) {
    bool merged = false;
    // A failed merge leaves the index as it was (the swap is its last step);
    // the thread waits one tick and goes on.
    try {
      merged = !mergePaused_.load() && tryMerge();
    } catch (const std::exception& error) {
      std::cerr << "[Index] ERROR: merge failed: " << error.what() << "; retried\n";
    } catch (...) {
      std::cerr << "[Index] ERROR: merge failed; retried\n";
    }
    if (mergeStop_.load()) break;
    if (!merged) mergeCv_.wait_for(wait, kMaxTick);
  }
}

bool InvertedIndex::pickMergeWindow(std::vector<std::shared_ptr<SealedSegmentReader>>& window,
                                    uint64_t& start) {
  std::vector<velq::MergeSegmentInfo> infos;
  infos.reserve(sealedSegments_.size());
  for (const auto& segment : sealedSegments_)
    infos.push_back({segment->pageCount(), !segment->hasOffloadedPages()});
  const std::optional<velq::MergeWindow> choice =
      velq::chooseMergeWindow(infos, mergeTrigger_, maxMergeWindow_, mergeCapFloor_);
  if (!choice) return false;
  const auto first = sealedSegments_.begin() + static_cast<std::ptrdiff_t>(choice->start);
  window.assign(first, first + static_cast<std::ptrdiff_t>(choice->count));
  start = choice->start;
  return true;
}

std::shared_ptr<SealedSegmentReader> InvertedIndex::mergeSegments(
    const std::vector<std::shared_ptr<SealedSegmentReader>>& window) {
  velq::DocumentMap documents;
  velq::MetaMap metas;
  velq::LengthMap lengths;
  velq::PostingMap postings;
  for (const auto& segment : window) {
    documents.insert(segment->documents().begin(), segment->documents().end());
    lengths.insert(segment->lengths().begin(), segment->lengths().end());
    for (const auto& [id, meta] : segment->metas()) metas.insert_or_assign(id, meta);
    // The window's page ranges ascend, so each column only grows at its end.
    for (uint32_t termId : segment->termIds()) {
      const std::shared_ptr<const PostingColumn> column = segment->findColumn(termId, false);
      if (!column || !postings[termId].appendColumn(*column)) {
        std::cerr << "[Index] ERROR: merge dropped: postings of term " << termId
                  << " cannot be joined\n";
        return nullptr;
      }
    }
  }
  return SealedSegmentReader::fromInMemory(std::move(postings), std::move(documents),
                                           std::move(metas), std::move(lengths));
}

namespace {
constexpr unsigned kMergeThreads = 3;
}  // namespace

std::shared_ptr<SealedSegmentReader> InvertedIndex::writeMergedSegment(
    const std::vector<std::shared_ptr<SealedSegmentReader>>& window, const std::string& dir,
    int32_t segmentId) {
  // Pages, lengths and metas as mergeSegments joins them; postings stream.
  velq::DocumentMap documents;
  velq::MetaMap metas;
  velq::LengthMap lengths;
  std::vector<uint32_t> terms;
  for (const auto& segment : window) {
    documents.insert(segment->documents().begin(), segment->documents().end());
    lengths.insert(segment->lengths().begin(), segment->lengths().end());
    for (const auto& [id, meta] : segment->metas()) metas.insert_or_assign(id, meta);
    const std::vector<uint32_t> ids = segment->termIds();
    std::vector<uint32_t> joined;
    joined.reserve(terms.size() + ids.size());
    std::set_union(terms.begin(), terms.end(), ids.begin(), ids.end(), std::back_inserter(joined));
    terms = std::move(joined);
  }
  const std::shared_ptr<SealedSegmentReader> skeleton = SealedSegmentReader::fromInMemory(
      {}, std::move(documents), std::move(metas), std::move(lengths));

  SealedSegmentReader::ColumnSource source;
  source.termCount = terms.size();
  // Merges decode and encode every column they join: the largest share of
  // the index's own work, spread over a few threads.
  source.threads = kMergeThreads;
  source.forRange = [&](uint64_t begin, uint64_t end, const SealedSegmentReader::ColumnSource::Emit& emit) {
    PostingColumn joined;
    for (uint64_t i = begin; i < end; ++i) {
      const uint32_t termId = terms[i];
      joined = PostingColumn{};
      for (const auto& segment : window) {
        const std::shared_ptr<const PostingColumn> column = segment->findColumn(termId, false);
        if (column && !joined.appendColumn(*column)) {
          std::cerr << "[Index] ERROR: merge dropped: postings of term " << termId
                    << " cannot be joined\n";
          return false;
        }
      }
      if (joined.pageCount() == 0) return false;
      joined.encodeForSealing();
      if (!emit(termId, joined)) return false;
    }
    return true;
  };
  const std::string folder = velq::index_format::segmentDir(dir, segmentId);
  SealedSegmentReader::WrittenLayout layout;
  std::shared_ptr<SealedSegmentReader> twin;
  if (skeleton->write_to_directory(folder, &layout, &source))
    twin = skeleton->writtenTwin(folder, layout);
  if (!twin) {
    velq::removeSegmentFolder(dir, segmentId);
    return nullptr;
  }
  twin->setSegmentId(segmentId);
  return twin;
}

bool InvertedIndex::persistMergedSegment(std::shared_ptr<SealedSegmentReader>& merged,
                                         uint64_t start, uint64_t count) {
  if (directory_.empty()) return true;
  // A window of pending segments only gives a pending segment, written with
  // the others by the next flush.
  const auto first = sealedSegments_.begin() + static_cast<std::ptrdiff_t>(start);
  const bool onDisk = std::any_of(first, first + static_cast<std::ptrdiff_t>(count),
                                  [](const auto& segment) { return segment->segmentId() >= 0; });
  if (!onDisk) return true;
  return persistSealedSegment_locked(merged);
}

bool InvertedIndex::tryMerge() {
  std::vector<std::shared_ptr<SealedSegmentReader>> window;
  uint64_t start = 0;
  std::string dir;
  int32_t streamedId = -1;
  {
    std::lock_guard lock(writerLock_);
    if (!pickMergeWindow(window, start)) return false;
    throwInjectedFailure();
    // A window with a segment on disk is written straight to a fresh folder,
    // made now so that no other write takes its id; a kill before the
    // metadata names it leaves a folder the next load removes.
    const bool onDisk = std::any_of(window.begin(), window.end(),
                                    [](const auto& segment) { return segment->segmentId() >= 0; });
    if (onDisk && !directory_.empty() && persistTermDict_locked(directory_)) {
      streamedId = allocateSegmentId_locked();
      if (streamedId >= 0 &&
          !velq::index_format::createDirectories(velq::index_format::segmentDir(directory_, streamedId)))
        streamedId = -1;
      if (streamedId < 0) return false;
      dir = directory_;
    }
  }
  // The expensive part runs unlocked: sealed segments never change.
  std::shared_ptr<SealedSegmentReader> merged;
  try {
    merged = streamedId >= 0 ? writeMergedSegment(window, dir, streamedId) : mergeSegments(window);
  } catch (...) {
    if (streamedId >= 0) {
      std::lock_guard lock(writerLock_);
      if (dir == directory_) velq::removeSegmentFolder(dir, streamedId);
    }
    throw;
  }
  if (!merged) return false;
  // What the merge built and read through is freed by now: handed back, or
  // the allocator keeps it and the process keeps the peak of every merge.
  velq::platform::release_free_heap();

  // The metadata rewrite below lists a background seal first.
  backgroundSeal_.waitUntilIdle();
  std::lock_guard lock(writerLock_);
  const uint64_t count = window.size();
  bool unchanged = sealedSegments_.size() >= start + count && (streamedId < 0 || dir == directory_);
  for (uint64_t i = 0; unchanged && i < count; ++i)
    unchanged = sealedSegments_[start + i] == window[i];  // reloaded or merged meanwhile
  if (!unchanged) {
    if (streamedId >= 0 && dir == directory_) velq::removeSegmentFolder(dir, streamedId);
    return false;
  }
  // The id is settled here, after the check: a flush that wrote part of the
  // window meanwhile is seen.
  if (streamedId < 0 && !persistMergedSegment(merged, start, count)) return false;

  const auto first = sealedSegments_.begin() + static_cast<std::ptrdiff_t>(start);
  *first = merged;
  sealedSegments_.erase(first + 1, first + static_cast<std::ptrdiff_t>(count));
  publishSnapshot();
  // The window's folders go once the metadata naming the merged one is
  // durable (save_global_metadata deletes what it stops naming).
  if (merged->segmentId() >= 0) save_global_metadata(directory_);
  return true;
}

// ---------------------------------------------------------------------------
// Test hooks

void InvertedIndex::pauseMergeThreadForTest(bool paused) {
  {
    // Waits for a merge in progress: once this returns, none runs.
    std::lock_guard wait(mergeMutex_);
    mergePaused_.store(paused);
  }
  mergeCv_.notify_all();
}

void InvertedIndex::injectBackgroundFailuresForTest(int count) {
  injectedFailures_.store(count, std::memory_order_relaxed);
}

bool InvertedIndex::stepMergeForTest() {
  std::lock_guard wait(mergeMutex_);
  return tryMerge();
}
