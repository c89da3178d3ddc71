#pragma once
// The one cap on live PDF worker processes of the service, shared by
// ingestion batches and the first-page reads of "/init". Each worker may hold
// up to its memory bound and keeps a core busy: two pools that each size
// themselves by the worker count would together run twice as many.
//
// Whoever starts a worker holds a slot for as long as that worker lives.
// Waiting for a slot is fair enough for both sides: a holder that can give
// its slot up between PDFs (a first-page reader) does so when someone waits
// (waiting()), and a batch, which holds its slots to its end, takes whatever
// is free beyond its first.

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

namespace velq {

class PdfWorkerSlots {
 public:
  // A held slot, given back when the lease is destroyed or reset.
  class Lease {
   public:
    Lease() = default;
    Lease(Lease&& other) noexcept : slots_(other.slots_) { other.slots_ = nullptr; }
    Lease& operator=(Lease&& other) noexcept;
    ~Lease() { reset(); }
    void reset();
    explicit operator bool() const { return slots_ != nullptr; }

   private:
    friend class PdfWorkerSlots;
    explicit Lease(PdfWorkerSlots* slots) : slots_(slots) {}
    PdfWorkerSlots* slots_ = nullptr;
  };

  // capacity below 1 counts as 1.
  explicit PdfWorkerSlots(int capacity);
  PdfWorkerSlots(const PdfWorkerSlots&) = delete;
  PdfWorkerSlots& operator=(const PdfWorkerSlots&) = delete;

  // Whether a caller waiting for a slot asks holders that give theirs up
  // between PDFs to do so. Those holders themselves do not: they share one
  // queue of work, so a slot passed from one to another gains nothing and
  // costs a new worker.
  enum Waiter { kHoldsToItsEnd, kGivesUpBetweenPdfs };

  // Waits until a slot is free and takes it.
  Lease acquire(Waiter waiter = kHoldsToItsEnd);
  // A free slot, or an empty lease when none is free now.
  Lease try_acquire();
  // At least one slot (waiting for it), then as many more of the free ones
  // as make up n; none when n is below 1.
  std::vector<Lease> acquire_up_to(int n);

  int capacity() const { return capacity_; }
  int in_use() const;
  // The most slots held at once since the start.
  int peak() const;
  // Callers blocked in acquire or acquire_up_to that hold their slots to
  // their end (kHoldsToItsEnd).
  int waiting() const;

 private:
  void release();
  // REQUIRES: mutex_, a slot free.
  Lease take();

  const int capacity_;
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  int inUse_ = 0;    // guarded by mutex_
  int peak_ = 0;     // guarded by mutex_
  int waiting_ = 0;  // guarded by mutex_
};

}  // namespace velq
