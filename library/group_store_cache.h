#pragma once
// The readings of group store files that later requests share, kept under
// one byte budget for all groups together.
//
// Each kept reading is counted by its footprint (what its parsed items
// really hold, GroupStoreView::footprint) and the readings used least
// recently are dropped once the sum passes the budget. A reading larger than
// the whole budget is never kept: it serves the request that made it. A file
// is known here only while a reading of it is kept or a request is looking
// at it, so names that have no file leave nothing behind.
//
// Locks: each file has a mutex of its own (held by the caller through
// Lookup while it checks, reads or replaces that file's reading, so that
// concurrent readers of a changed file wait for one reading instead of each
// making their own), then the map's leaf mutex. Readings dropped here are
// released after the leaf mutex is let go: freeing a large one takes long.

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "library/group_store.h"

namespace quillmere_rpc {

class GroupStoreCache {
  struct Slot;
  using Slots = std::map<std::string, std::shared_ptr<Slot>>;

 public:
  using View = std::shared_ptr<const GroupStoreView>;

  explicit GroupStoreCache(uint64_t budgetBytes) : budget_(budgetBytes) {}

  // One file's entry, its mutex held, for as long as the object lives.
  class Lookup {
   public:
    Lookup(GroupStoreCache& cache, const std::string& path);
    ~Lookup();
    Lookup(const Lookup&) = delete;
    Lookup& operator=(const Lookup&) = delete;

    // The kept reading (null when none), marked as the most recently used.
    View kept() const;
    // Keeps view as the file's reading in place of the one kept, or keeps
    // nothing for it when view is null or larger than the budget. Returns
    // the readings it let go, to be freed once the file's mutex is no longer
    // held (a large one takes a while).
    [[nodiscard]] std::vector<View> keep(View view);

   private:
    GroupStoreCache& cache_;
    std::shared_ptr<Slot> slot_;
    std::unique_lock<std::mutex> held_;
  };

  // Drops every reading and forgets every file.
  void clear();

  void set_budget(uint64_t bytes);
  uint64_t budget() const;
  // The footprints of the kept readings, summed; at most the budget.
  uint64_t bytes() const;
  // The files known: with a kept reading, or looked at right now.
  size_t files() const;

 private:
  Slots::iterator acquire(const std::string& path);
  void release(const std::shared_ptr<Slot>& slot);
  // REQUIRES: mapMutex_ held. Moves the slot's reading to dropped.
  void unkeep(Slot& slot, std::vector<View>& dropped);
  // REQUIRES: mapMutex_ held. Drops the least recently used readings until
  // the kept ones fit the budget.
  void trim(std::vector<View>& dropped);
  // REQUIRES: mapMutex_ held. Forgets a slot that keeps nothing and that no
  // Lookup uses.
  void forget_if_idle(const std::shared_ptr<Slot>& slot);

  mutable std::mutex mapMutex_;  // leaf: guards everything below
  Slots slots_;
  std::list<Slots::iterator> recent_;  // kept readings, most recently used first
  uint64_t bytes_ = 0;
  uint64_t budget_;
};

}  // namespace quillmere_rpc
