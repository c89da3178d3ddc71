#pragma once
// Handing memory that the allocator holds but no longer uses back to the
// system.
//
// A large load (an index opened from disk) reads through buffers of many
// megabytes that it frees as it goes. Left to itself the allocator raises
// its thresholds on the first such free: later buffers then come from its
// heaps, and what they leave behind at the top of a thread's heap (up to
// twice the largest buffer) is kept for later allocations. The process then
// keeps the load's peak for its whole run. A HeapReturnScope around the load
// makes freed memory go back at once, and leaves the allocator with fixed,
// moderate thresholds afterwards.

namespace velq::platform {

// Returns the free pages of every allocator arena to the system (they come
// back on the next allocation that needs them). True when any memory was
// released. Safe to call from any thread at any time; it takes the arenas'
// locks, so it briefly delays allocations of other threads.
bool release_free_heap();

// While any scope is alive (scopes may overlap, on any threads): blocks of
// at least 128 KiB are mapped on their own and unmapped when freed, and a
// heap's free top is returned once it passes 128 KiB. The first scope
// begins with release_free_heap() (what an earlier index left); the last
// one ends with it, then sets the thresholds to kSettledMapBytes (blocks at
// least this large are mapped on their own) and twice that (free heap top
// kept): about where the allocator's own rising thresholds stand after an
// index load, so that the work after it (searches, indexing) allocates as it
// would have, but they no longer rise. Process-wide.
class HeapReturnScope {
 public:
  HeapReturnScope();
  ~HeapReturnScope();
  HeapReturnScope(const HeapReturnScope&) = delete;
  HeapReturnScope& operator=(const HeapReturnScope&) = delete;

  static constexpr int kLoadBytes = 128 << 10;
  static constexpr int kSettledMapBytes = 16 << 20;
};

}  // namespace velq::platform
