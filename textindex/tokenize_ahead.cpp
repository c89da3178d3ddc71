/*
 * Overlaps page preparation with appending through a ring of kSlots slots. A long-lived helper
 * prepares page i into slot i % kSlots and advances produced_, while run's thread takes pages in
 * order and advances consumed_, and each side waits on the other's counter. A batch is published
 * under mutex_ with a new batch_ number, and helperDone_ marks the end of that batch.
 */
#include "textindex/tokenize_ahead.h"

#include <system_error>

namespace velq {

TokenizeAhead::~TokenizeAhead() {
  {
    std::lock_guard lock(mutex_);
    // stop_ is set under mutex_ so that the helper cannot test its predicate and then miss the
    // notify.
    stop_ = true;
  }
  batchChanged_.notify_all();
  if (helper_.joinable()) helper_.join();
}

bool TokenizeAhead::startHelper() {
  if (helper_.joinable()) return true;
  try {
    helper_ = std::thread([this] { helperLoop(); });
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

void TokenizeAhead::run(std::span<const Document> pages, const DocumentMeta& meta,
                        const std::function<void(size_t, PreparedPage&)>& take) {
  if (pages.empty()) return;
  if (!startHelper()) {
    for (size_t i = 0; i < pages.size(); ++i) {
      prepare_(pages[i], meta, slots_[0]);
      take(i, slots_[0]);
    }
    return;
  }
  {
    std::lock_guard lock(mutex_);
    pages_ = pages;
    meta_ = &meta;
    produced_.store(0, std::memory_order_relaxed);
    consumed_.store(0, std::memory_order_relaxed);
    abort_.store(false, std::memory_order_relaxed);
    failure_ = nullptr;
    preparedBeforeFailure_ = 0;
    helperDone_.store(false, std::memory_order_relaxed);
    ++batch_;
  }
  batchChanged_.notify_one();

  std::exception_ptr takeFailure;
  for (size_t i = 0; i < pages.size(); ++i) {
    size_t produced = produced_.load(std::memory_order_acquire);
    while (produced != kFailed && produced <= i) {
      produced_.wait(produced, std::memory_order_acquire);
      produced = produced_.load(std::memory_order_acquire);
    }
    // After prepare failed at page k, pages below k are still in their slots and are taken, and
    // page k ends the loop.
    if (produced == kFailed && i >= preparedBeforeFailure_) break;
    try {
      take(i, slots_[i % kSlots]);
    } catch (...) {
      takeFailure = std::current_exception();
      // abort_ is stored before consumed_ changes, so a helper that wakes on kFailed also sees
      // abort_ and stops before it uses consumed_ in its slot arithmetic.
      abort_.store(true, std::memory_order_release);
      // A changed value wakes a helper waiting for a free slot.
      consumed_.store(kFailed, std::memory_order_release);
      consumed_.notify_one();
      break;
    }
    consumed_.store(i + 1, std::memory_order_release);
    consumed_.notify_one();
  }
  while (!helperDone_.load(std::memory_order_acquire)) helperDone_.wait(false, std::memory_order_acquire);
  if (takeFailure) std::rethrow_exception(takeFailure);
  if (failure_) std::rethrow_exception(failure_);
}

void TokenizeAhead::helperLoop() {
  uint64_t seen = 0;
  for (;;) {
    std::span<const Document> pages;
    const DocumentMeta* meta = nullptr;
    {
      std::unique_lock lock(mutex_);
      batchChanged_.wait(lock, [&] { return stop_ || batch_ != seen; });
      if (stop_) return;
      seen = batch_;
      pages = pages_;
      meta = meta_;
    }
    size_t i = 0;
    try {
      for (; i < pages.size(); ++i) {
        // Slot i % kSlots is free once page i - kSlots was taken.
        size_t consumed = consumed_.load(std::memory_order_acquire);
        // With 4 slots, page 6 waits until consumed reaches 3, that is, until page 2, the last
        // user of slot 2, has been taken.
        while (!abort_.load(std::memory_order_acquire) && i >= consumed + kSlots) {
          consumed_.wait(consumed, std::memory_order_acquire);
          consumed = consumed_.load(std::memory_order_acquire);
        }
        if (abort_.load(std::memory_order_acquire)) break;
        prepare_(pages[i], *meta, slots_[i % kSlots]);
        produced_.store(i + 1, std::memory_order_release);
        produced_.notify_one();
      }
    } catch (...) {
      failure_ = std::current_exception();
      preparedBeforeFailure_ = i;
      produced_.store(kFailed, std::memory_order_release);
      produced_.notify_one();
    }
    helperDone_.store(true, std::memory_order_release);
    helperDone_.notify_one();
  }
}

}  // namespace velq
