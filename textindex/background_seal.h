#pragma once
// BackgroundSeal: turns a full writable segment into a written sealed segment
// on a thread of its own, so that the thread adding pages does not wait for
// the columns to be built, the folder to be written and synced, and the
// expanded pages to be freed.
//
// One job at a time. The index hands over the writable segment it just
// replaced by an empty one, with a fresh, empty segment folder; the job
// moves the pages into a sealed segment without postings and writes it there,
// each column built from the writable segment's streams as the file reaches
// it, then swaps it for its written twin. The index takes the result under its
// writer lock and only then lists the segment: until then the pages are in
// no snapshot, as unsealed pages never are, and on disk only where they were
// before (the open folder the durable metadata names), so a kill at any point
// loses nothing that was durable.
//
// Threads: start, busy, ready and take are called by the index's writer (under
// its writer lock); the worker touches only the job it was given. The
// internal mutex is a leaf: no other lock is taken while it is held.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "textindex/in_memory_segment.h"
#include "textindex/sealed_segment.h"

namespace velq {

// The `count` lowest-numbered pages of `pages` as a sealed segment
// (extract_prefix, then fromInMemory); a count above the page count takes
// every page.
std::shared_ptr<SealedSegmentReader> sealPrefix(InMemorySegmentReader& pages, uint64_t count);

class BackgroundSeal {
 public:
  struct Result {
    // The sealed segment: its written twin when the write succeeded, else the
    // expanded segment (then segmentId is -1 and the folder is gone, unless
    // only the twin failed). Null only when building it threw (error set,
    // pages given back with whatever they still hold).
    std::shared_ptr<SealedSegmentReader> segment;
    int32_t segmentId = -1;
    std::string indexDir;
    std::shared_ptr<InMemorySegmentReader> pages;
    std::exception_ptr error;
  };

  BackgroundSeal() = default;
  // Waits for the job in progress, then drops its result (its folder stays
  // behind unlisted; the next load removes it).
  ~BackgroundSeal();
  BackgroundSeal(const BackgroundSeal&) = delete;
  BackgroundSeal& operator=(const BackgroundSeal&) = delete;

  // Starts sealing every page of `pages` into the folder of segmentId under
  // indexDir (which exists and is empty). REQUIRES: !busy().
  void start(std::shared_ptr<InMemorySegmentReader> pages, std::string indexDir, int32_t segmentId);
  // A job was started and its result not yet taken.
  bool busy() const { return busy_; }
  // busy() and the result is waiting: take() returns at once.
  bool ready() const { return ready_.load(std::memory_order_acquire); }
  // Waits for the job's result and hands it over. REQUIRES: busy().
  Result take();
  // Waits until no job is being built (any thread, no lock needed): a thread
  // about to take the writer lock for a step that lists the result calls
  // this first, so as not to hold up the adding thread while it waits.
  void waitUntilIdle();

 private:
  struct Job {
    std::shared_ptr<InMemorySegmentReader> pages;
    std::string indexDir;
    int32_t segmentId = -1;
  };
  void run();
  static Result build(Job job);

  bool busy_ = false;  // the writer's own view; only the writer reads it
  std::atomic<bool> ready_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Job> job_;        // guarded by mutex_
  bool building_ = false;         // guarded by mutex_
  std::optional<Result> result_;  // guarded by mutex_
  bool stop_ = false;             // guarded by mutex_
  std::thread worker_;            // started with the first job
};

}  // namespace velq
