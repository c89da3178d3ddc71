#pragma once
// The one cap on live PDF worker processes of the service, shared by
// ingestion batches and the first-page reads of "/init". Each worker may hold
// up to its memory bound and keeps a core busy: two pools that each size
// themselves by the worker count would together run twice as many.
//
// Whoever starts a worker holds a slot for as long as that worker lives. Both
// sides give slots up between PDFs, so that neither waits for the other's
// whole run: readers are owed a share of the slots (reader_share) while they
// wait, and a batch everything beyond it. A batch worker gives its slot up
// only to bring waiting readers up to their share, and a reader only to bring
// readers down to it while a batch waits, so one slot is never handed back
// and forth after every PDF.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

namespace velq {

class PdfWorkerSlots {
 public:
  enum class Holder { kBatch, kReader };

  // A held slot, given back when the lease is destroyed or reset.
  class Lease {
   public:
    Lease() = default;
    Lease(Lease&& other) noexcept : slots_(other.slots_), holder_(other.holder_) { other.slots_ = nullptr; }
    Lease& operator=(Lease&& other) noexcept;
    ~Lease() { reset(); }
    void reset();
    explicit operator bool() const { return slots_ != nullptr; }

   private:
    friend class PdfWorkerSlots;
    Lease(PdfWorkerSlots* slots, Holder holder) : slots_(slots), holder_(holder) {}
    PdfWorkerSlots* slots_ = nullptr;
    Holder holder_ = Holder::kBatch;
  };

  // capacity below 1 counts as 1.
  explicit PdfWorkerSlots(int capacity);
  PdfWorkerSlots(const PdfWorkerSlots&) = delete;
  PdfWorkerSlots& operator=(const PdfWorkerSlots&) = delete;

  // Waits until a slot is free for a batch worker and takes it. give_up
  // (empty: never) is asked, under the slots' lock, before each wait and
  // whenever a slot is given back or wake_waiters is called: true ends the
  // wait with an empty lease.
  Lease acquire_for_batch(const std::function<bool()>& give_up = {});
  // Waits until a slot is free for a first-page reader and takes it.
  Lease acquire_for_reader();
  // A free slot for a batch, or an empty lease when none is free now.
  Lease try_acquire();
  // Makes waiters in acquire_for_batch ask their give_up again.
  void wake_waiters();

  // For a batch worker between PDFs: true when it is to give its slot (and
  // worker) up to a waiting reader, which the slot is then kept for. Called
  // by one worker after another, it says so to no more of them than readers
  // wait and their share lacks.
  bool batch_should_yield();
  // For a reader between PDFs: true when a batch waits and readers hold more
  // than their share.
  bool reader_should_yield() const;

  int capacity() const { return capacity_; }
  // The slots readers are owed while they wait: half the cap, at least one.
  int reader_share() const { return readerShare_; }
  int in_use() const;
  // The most slots held at once since the start.
  int peak() const;
  // Batches waiting in acquire_for_batch.
  int waiting() const;
  // Readers waiting in acquire_for_reader.
  int readers_waiting() const;

 private:
  void release(Holder holder);
  // REQUIRES: mutex_, a slot free for holder.
  Lease take(Holder holder);
  // REQUIRES: mutex_.
  bool free_for_batch() const;
  bool free_for_reader() const;

  const int capacity_;
  const int readerShare_;
  mutable std::mutex mutex_;
  std::condition_variable freed_;  // a slot given back, or wake_waiters
  int inUse_ = 0;                  // guarded by mutex_
  int readersHolding_ = 0;         // guarded by mutex_
  int peak_ = 0;                   // guarded by mutex_
  int batchesWaiting_ = 0;         // guarded by mutex_
  int readersWaiting_ = 0;         // guarded by mutex_
  // Slots batch workers gave up for waiting readers: not free for a batch
  // until a reader took them. Guarded by mutex_; at most readersWaiting_.
  int keptForReaders_ = 0;
};

}  // namespace velq
