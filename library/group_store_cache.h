#pragma once
// The readings of group store files that later requests share, kept under
// one byte budget for all groups together, and the readings being made or
// held by requests counted under that same budget.
//
// Counting: every reading that passes through here (keep) is counted by its
// footprint (what its parsed items really hold, GroupStoreView::footprint)
// for as long as it lives: while it is kept, and after that for as long as a
// request still holds it. Before a file is read, room for an estimate of its
// reading is reserved (Lookup::reserve) and counted in its place; once made,
// the reading is counted by its real footprint instead.
//
// Keeping: the kept readings used least recently are dropped while the
// counted bytes pass the budget. A reading larger than the whole budget, or
// one that later requests may not trust (GroupStoreView::trusted), is never
// kept: it serves the request that made it. A file is known here only
// while a reading of it is kept, counted, or a request is looking at it, so
// names that have no file leave nothing behind.
//
// Room: a reservation that does not fit drops kept readings, least recently
// used first, then waits for readings being made or held to be let go. When
// nothing at all is counted, it is granted whatever its size. Reservations
// are granted in the order they were asked for, so a large one is not passed
// over for ever. So the counted bytes pass the budget by at most one reading
// (and by what readings take beyond their estimates).
//
// Sharing: a request finds the file's kept reading, or, when none is kept,
// the last reading of the file that another request still holds (a reading
// too large to keep, or one dropped meanwhile), so that concurrent requests
// of one group make one reading between them.
//
// Locks, in order: a group's change lock (group_store.cpp), a file's mutex
// (held by the caller through Lookup while it checks, reserves, reads or
// replaces that file's reading, so that concurrent readers of a changed file
// wait for one reading instead of each making their own), then the map's
// leaf mutex. Waiting for room holds the file's mutex (and a writer's change
// lock) but never the map's mutex. What ends a wait for room is a reading
// being made finishing (its maker, holding its file's mutex already, waits
// for nothing but the leaf mutex) or a request letting go of a reading it
// holds: so a thread that holds a reading must let go of it before it waits
// for any file's mutex or asks for another reading. Readings dropped here
// are released after the leaf mutex is let go: freeing a large one takes
// long, and the last holder's release takes the leaf mutex to uncount it.

#include <condition_variable>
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
  struct Counted;
  using Slots = std::map<std::string, std::shared_ptr<Slot>>;

 public:
  using View = std::shared_ptr<const GroupStoreView>;

  explicit GroupStoreCache(uint64_t budgetBytes) : budget_(budgetBytes) {}
  // REQUIRES: no reading counted here is held anywhere else any more.
  ~GroupStoreCache();
  GroupStoreCache(const GroupStoreCache&) = delete;
  GroupStoreCache& operator=(const GroupStoreCache&) = delete;

  // One file's entry, its mutex held, for as long as the object lives.
  class Lookup {
   public:
    Lookup(GroupStoreCache& cache, const std::string& path);
    ~Lookup();
    Lookup(const Lookup&) = delete;
    Lookup& operator=(const Lookup&) = delete;

    // The kept reading, marked as the most recently used; else the last
    // reading of the file that a request still holds and that later
    // requests may trust (GroupStoreView::trusted); else null.
    View kept() const;
    // Drops the file's kept reading (the caller found it out of date) and
    // waits until room for a reading of about estimate bytes is granted
    // (see Room above); the room stays counted until keep or the end of
    // the Lookup. Nothing is reserved for an estimate of 0.
    void reserve(uint64_t estimate);
    // Counts view (null for none) for as long as it lives, in place of the
    // room reserved, and keeps it as the file's reading in place of the one
    // kept, unless it is larger than the budget or not to be trusted.
    // view becomes the counted reading, to be handed to the request. Returns
    // the readings it let go, to be freed once the file's mutex is no longer
    // held (a large one takes a while).
    [[nodiscard]] std::vector<View> keep(View& view);

   private:
    GroupStoreCache& cache_;
    std::shared_ptr<Slot> slot_;
    std::unique_lock<std::mutex> held_;
    uint64_t reserved_ = 0;  // room granted to this lookup and not yet used
  };

  // Drops every reading, forgets every file and starts the peak again from
  // what is counted now (readings still held stay counted).
  void clear();

  void set_budget(uint64_t bytes);
  uint64_t budget() const;
  // The footprints of the kept readings, summed; at most the budget.
  uint64_t bytes() const;
  // What is counted now (kept readings, readings held by requests, room
  // reserved for readings being made) and the most that was at once since
  // the last clear().
  uint64_t counted() const;
  uint64_t peak() const;
  // The reservations waiting for room now.
  size_t waiting() const;
  // The files known: with a kept or counted reading, or looked at right now.
  size_t files() const;

 private:
  Slots::iterator acquire(const std::string& path);
  // REQUIRES: mapMutex_ held. Stops keeping the slot's reading; returns it.
  View unkeep(Slot& slot);
  // REQUIRES: mapMutex_ held. Drops the least recently used kept readings
  // while the counted bytes pass the budget.
  void trim(std::vector<View>& dropped);
  // REQUIRES: mapMutex_ held. Forgets a slot that keeps and counts nothing
  // and that no Lookup uses.
  void forget_if_idle(const std::shared_ptr<Slot>& slot);
  // REQUIRES: mapMutex_ held. Uncounting wakes those waiting for room.
  void count(uint64_t bytes);
  void uncount(uint64_t bytes);
  // Uncounts a reading of slot that its last holder let go of.
  void let_go(const std::shared_ptr<Slot>& slot, uint64_t bytes);

  mutable std::mutex mapMutex_;  // leaf: guards everything below
  std::condition_variable roomMade_;  // something was uncounted, or the turn moved on
  Slots slots_;
  std::list<Slots::iterator> recent_;  // kept readings, most recently used first
  uint64_t bytes_ = 0;                 // kept
  uint64_t counted_ = 0;               // kept, held and reserved
  uint64_t peak_ = 0;
  uint64_t budget_;
  uint64_t nextTurn_ = 0;    // handed to the next reservation that asks
  uint64_t servedTurn_ = 0;  // the reservation whose turn it is
};

}  // namespace quillmere_rpc
