#include "ingest/pdf_worker_slots.h"

#include <algorithm>

namespace velq {

PdfWorkerSlots::Lease& PdfWorkerSlots::Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    reset();
    slots_ = other.slots_;
    other.slots_ = nullptr;
  }
  return *this;
}

void PdfWorkerSlots::Lease::reset() {
  if (slots_) slots_->release();
  slots_ = nullptr;
}

PdfWorkerSlots::PdfWorkerSlots(int capacity) : capacity_(std::max(capacity, 1)) {}

PdfWorkerSlots::Lease PdfWorkerSlots::take() {
  ++inUse_;
  peak_ = std::max(peak_, inUse_);
  return Lease(this);
}

PdfWorkerSlots::Lease PdfWorkerSlots::acquire(Waiter waiter) {
  std::unique_lock lock(mutex_);
  const int asks = waiter == kHoldsToItsEnd ? 1 : 0;
  waiting_ += asks;
  freed_.wait(lock, [&] { return inUse_ < capacity_; });
  waiting_ -= asks;
  return take();
}

PdfWorkerSlots::Lease PdfWorkerSlots::try_acquire() {
  std::lock_guard lock(mutex_);
  return inUse_ < capacity_ ? take() : Lease();
}

std::vector<PdfWorkerSlots::Lease> PdfWorkerSlots::acquire_up_to(int n) {
  std::vector<Lease> leases;
  if (n < 1) return leases;
  leases.push_back(acquire());
  while (static_cast<int>(leases.size()) < n) {
    Lease more = try_acquire();
    if (!more) break;
    leases.push_back(std::move(more));
  }
  return leases;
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
  return waiting_;
}

void PdfWorkerSlots::release() {
  {
    std::lock_guard lock(mutex_);
    --inUse_;
  }
  freed_.notify_one();
}

}  // namespace velq
