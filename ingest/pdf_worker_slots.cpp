/*
 * Keeps the slot counts under one mutex, and batches and readers wait on one condition with
 * different predicates. A Lease returns its slot through release, which wakes every waiter to
 * recheck. keptForReaders_ holds slots that batches gave up, keeping them from other batches until
 * waiting readers take them.
 */
#include "ingest/pdf_worker_slots.h"

#include <algorithm>

namespace velq {

PdfWorkerSlots::Lease& PdfWorkerSlots::Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    reset();
    slots_ = other.slots_;
    holder_ = other.holder_;
    other.slots_ = nullptr;
  }
  return *this;
}

void PdfWorkerSlots::Lease::reset() {
  if (slots_) slots_->release(holder_);
  slots_ = nullptr;
}

PdfWorkerSlots::PdfWorkerSlots(int capacity)
    : capacity_(std::max(capacity, 1)), readerShare_(std::max(capacity_ / 2, 1)) {}

PdfWorkerSlots::Lease PdfWorkerSlots::take(Holder holder) {
  ++inUse_;
  if (holder == Holder::kReader) {
    ++readersHolding_;
    // A reader that takes a slot uses up one slot kept for readers.
    if (keptForReaders_ > 0) --keptForReaders_;
  }
  peak_ = std::max(peak_, inUse_);
  return Lease(this, holder);
}

bool PdfWorkerSlots::free_for_batch() const {
  // Kept slots count as used for batches. Example: with capacity 4, 3 slots in use and 1 kept, no
  // batch may start.
  if (inUse_ + keptForReaders_ >= capacity_) return false;
  // A waiting reader below its share comes first.
  return readersWaiting_ == 0 || readersHolding_ + keptForReaders_ >= readerShare_;
}

bool PdfWorkerSlots::free_for_reader() const {
  if (inUse_ >= capacity_) return false;
  // Beyond their share, readers leave a free slot to a waiting batch.
  return keptForReaders_ > 0 || batchesWaiting_ == 0 || readersHolding_ < readerShare_;
}

PdfWorkerSlots::Lease PdfWorkerSlots::acquire_for_batch(const std::function<bool()>& give_up) {
  std::unique_lock lock(mutex_);
  ++batchesWaiting_;
  bool gaveUp = false;
  // gaveUp is set inside the predicate, so after the wait it tells which condition ended it.
  freed_.wait(lock, [&] { return (gaveUp = give_up && give_up()) || free_for_batch(); });
  --batchesWaiting_;
  if (gaveUp) {
    // Readers that left a free slot to this batch may take it now.
    lock.unlock();
    freed_.notify_all();
    return Lease();
  }
  return take(Holder::kBatch);
}

PdfWorkerSlots::Lease PdfWorkerSlots::acquire_for_reader() {
  std::unique_lock lock(mutex_);
  ++readersWaiting_;
  freed_.wait(lock, [&] { return free_for_reader(); });
  --readersWaiting_;
  Lease lease = take(Holder::kReader);
  // Once fewer readers wait, the surplus kept slots are released, so they do not stay closed to
  // batches.
  keptForReaders_ = std::min(keptForReaders_, readersWaiting_);
  return lease;
}

PdfWorkerSlots::Lease PdfWorkerSlots::try_acquire() {
  std::lock_guard lock(mutex_);
  return free_for_batch() ? take(Holder::kBatch) : Lease();
}

void PdfWorkerSlots::wake_waiters() {
  { std::lock_guard lock(mutex_); }
  freed_.notify_all();
}

bool PdfWorkerSlots::batch_should_yield() {
  std::lock_guard lock(mutex_);
  // A batch yields only while more readers wait than slots are kept for them, and readers with
  // their kept slots are still under their share.
  if (readersWaiting_ <= keptForReaders_ || readersHolding_ + keptForReaders_ >= readerShare_) return false;
  ++keptForReaders_;
  return true;
}

bool PdfWorkerSlots::reader_should_yield() const {
  std::lock_guard lock(mutex_);
  // A reader yields only when readers are strictly above their share.
  return batchesWaiting_ > 0 && readersHolding_ > readerShare_;
}

int PdfWorkerSlots::in_use() const {
  std::lock_guard lock(mutex_);
  return inUse_;
}

int PdfWorkerSlots::peak() const {
  std::lock_guard lock(mutex_);
  return peak_;
}

int PdfWorkerSlots::waiting() const {
  std::lock_guard lock(mutex_);
  return batchesWaiting_;
}

int PdfWorkerSlots::readers_waiting() const {
  std::lock_guard lock(mutex_);
  return readersWaiting_;
}

void PdfWorkerSlots::release(Holder holder) {
  {
    std::lock_guard lock(mutex_);
    --inUse_;
    if (holder == Holder::kReader) --readersHolding_;
  }
  // Batches and readers wait on one condition for different things.
  freed_.notify_all();
}

}  // namespace velq
