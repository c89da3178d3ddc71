#pragma once
// Handing memory that the allocator holds but no longer uses back to the
// system.
//
// A large load reads through buffers that are freed when it ends; the
// allocator keeps their pages for later allocations, so the process stays
// as large as at the load's peak. Called once after such a load, this lets
// the resident size fall to what is still in use.

namespace velq::platform {

// Returns the free pages of every allocator arena to the system (they come
// back on the next allocation that needs them). True when any memory was
// released. Safe to call from any thread at any time; it takes the arenas'
// locks, so it briefly delays allocations of other threads.
bool release_free_heap();

}  // namespace velq::platform
