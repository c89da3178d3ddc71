// InvertedIndex: the auto-commit check, the flusher and merge threads, and
// merging. Lock order: flusherMutex_ or mergeMutex_, then writerLock_, then
// termLock_. Each thread holds its own mutex except while it waits; the
// mutexes guard only those waits (and the pause flag of the merge thread).

#include <algorithm>
#include <iostream>
#include <stdexcept>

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
  const uint64_t pages = writable_->pageCount();
  if (pages == 0) return;
  if (pages >= bufferedPageLimit_) {
    seal(std::max<uint64_t>(bufferedPageLimit_, 1), true);
  } else if (pages >= secondSealThreshold_) {
    seal(pages, true);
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
  {
    std::lock_guard writer(writerLock_);
    throwInjectedFailure();
    const Clock::time_point now = Clock::now();
    const bool realtimeDue = realtimeInterval_.count() > 0 && !writable_->empty() &&
                             now - lastRealtimeSeal_ >= realtimeInterval_;
    if (now - lastFlush_ >= flushInterval_) {
      lastFlush_ = now;
      if (!writable_->empty()) seal(writable_->pageCount(), true);
      // Also retries segment and metadata writes that failed earlier.
      persistPendingSegments_locked(directory_);
    } else if (realtimeDue) {
      lastRealtimeSeal_ = now;
      seal(writable_->pageCount(), false);
    }
  }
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
    for (const auto& [termId, column] : segment->postings()) {
      if (!postings[termId].appendColumn(column)) {
        std::cerr << "[Index] ERROR: merge dropped: postings of term " << termId
                  << " cannot be joined\n";
        return nullptr;
      }
    }
  }
  return SealedSegmentReader::fromInMemory(std::move(postings), std::move(documents),
                                           std::move(metas), std::move(lengths));
}

bool InvertedIndex::persistMergedSegment(SealedSegmentReader& merged, uint64_t start,
                                         uint64_t count) {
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
  {
    std::lock_guard lock(writerLock_);
    if (!pickMergeWindow(window, start)) return false;
    throwInjectedFailure();
  }
  // The expensive part runs unlocked: sealed segments never change.
  std::shared_ptr<SealedSegmentReader> merged = mergeSegments(window);
  if (!merged) return false;

  std::lock_guard lock(writerLock_);
  const uint64_t count = window.size();
  if (sealedSegments_.size() < start + count) return false;
  for (uint64_t i = 0; i < count; ++i)
    if (sealedSegments_[start + i] != window[i]) return false;  // reloaded or merged meanwhile
  // The id is settled here, after the check: a flush that wrote part of the
  // window meanwhile is seen.
  if (!persistMergedSegment(*merged, start, count)) return false;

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
