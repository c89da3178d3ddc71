#include "library/group_store_cache.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace quillmere_rpc {

struct GroupStoreCache::Slot {
  std::mutex fileMutex;
  // The rest is guarded by the cache's mapMutex_.
  View view;                                    // the kept reading, or null
  std::weak_ptr<const GroupStoreView> shared;   // the last trusted reading counted
  std::list<Slots::iterator>::iterator recent;  // its place; valid while view is set
  int users = 0;                                // Lookups of this slot
  int counted = 0;                              // its readings counted and alive
  bool listed = true;                           // still in slots_ (clear() unlists)
  Slots::iterator self;                         // valid while listed
};

// What every counted reading's holders share: when the last lets go, the
// reading is freed first and its bytes are uncounted after.
struct GroupStoreCache::Counted {
  Counted(GroupStoreCache& cache, std::shared_ptr<Slot> slot, View view)
      : cache(cache), slot(std::move(slot)), bytes(view->footprint()), view(std::move(view)) {}
  ~Counted() {
    view.reset();
    if (counting) cache.let_go(slot, bytes);
  }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;

  GroupStoreCache& cache;
  std::shared_ptr<Slot> slot;
  uint64_t bytes;
  View view;
  bool counting = false;  // set under the cache's mapMutex_ once bytes are counted
};

GroupStoreCache::~GroupStoreCache() { clear(); }

GroupStoreCache::Lookup::Lookup(GroupStoreCache& cache, const std::string& path) : cache_(cache) {
  {
    std::lock_guard lock(cache_.mapMutex_);
    slot_ = cache_.acquire(path)->second;
  }
  held_ = std::unique_lock(slot_->fileMutex);
}

GroupStoreCache::Lookup::~Lookup() {
  held_.unlock();
  std::lock_guard lock(cache_.mapMutex_);
  cache_.uncount(reserved_);
  --slot_->users;
  cache_.forget_if_idle(slot_);
}

GroupStoreCache::View GroupStoreCache::Lookup::kept() const {
  std::lock_guard lock(cache_.mapMutex_);
  if (!slot_->view) return slot_->shared.lock();
  cache_.recent_.splice(cache_.recent_.begin(), cache_.recent_, slot_->recent);
  return slot_->view;
}

void GroupStoreCache::Lookup::reserve(uint64_t estimate) {
  if (estimate == 0) return;
  View dropped;  // each is let go with the lock released: freeing uncounts it
  std::unique_lock lock(cache_.mapMutex_);
  dropped = cache_.unkeep(*slot_);
  const uint64_t turn = cache_.nextTurn_++;
  for (;;) {
    if (dropped) {
      lock.unlock();
      dropped.reset();
      lock.lock();
      continue;
    }
    if (turn == cache_.servedTurn_) {
      const bool fits = cache_.counted_ + estimate <= cache_.budget_;
      if (!fits && !cache_.recent_.empty()) {
        const std::shared_ptr<Slot> oldest = cache_.recent_.back()->second;
        dropped = cache_.unkeep(*oldest);
        cache_.forget_if_idle(oldest);
        continue;
      }
      if (fits || cache_.counted_ == 0) {
        ++cache_.servedTurn_;
        reserved_ = estimate;
        cache_.count(estimate);
        cache_.roomMade_.notify_all();
        return;
      }
    }
    cache_.roomMade_.wait(lock);
  }
}

std::vector<GroupStoreCache::View> GroupStoreCache::Lookup::keep(View& view) {
  std::shared_ptr<Counted> counted;  // made before the lock: not counted until below
  if (view) counted = std::make_shared<Counted>(cache_, slot_, view);
  std::vector<View> dropped;  // released by the caller, after the lock below
  std::lock_guard lock(cache_.mapMutex_);
  dropped.reserve(cache_.recent_.size() + 1);
  dropped.push_back(cache_.unkeep(*slot_));
  slot_->shared.reset();
  cache_.uncount(std::exchange(reserved_, 0));
  if (!counted) return dropped;
  counted->counting = true;
  ++slot_->counted;
  cache_.count(counted->bytes);
  view = View(counted, counted->view.get());
  if (!view->trusted() || !view->stamp()) return dropped;
  slot_->shared = view;
  if (!slot_->listed || counted->bytes > cache_.budget_) return dropped;
  cache_.bytes_ += counted->bytes;
  slot_->view = view;
  cache_.recent_.push_front(slot_->self);
  slot_->recent = cache_.recent_.begin();
  cache_.trim(dropped);
  return dropped;
}

void GroupStoreCache::clear() {
  {
    std::vector<View> dropped;
    std::lock_guard lock(mapMutex_);
    dropped.reserve(slots_.size());
    for (auto& [path, slot] : slots_) {
      dropped.push_back(unkeep(*slot));
      slot->listed = false;
    }
    slots_.clear();
  }
  std::lock_guard lock(mapMutex_);
  peak_ = counted_;
}

void GroupStoreCache::set_budget(uint64_t bytes) {
  std::vector<View> dropped;
  std::lock_guard lock(mapMutex_);
  dropped.reserve(recent_.size());
  budget_ = bytes;
  trim(dropped);
  roomMade_.notify_all();
}

uint64_t GroupStoreCache::budget() const {
  std::lock_guard lock(mapMutex_);
  return budget_;
}

uint64_t GroupStoreCache::bytes() const {
  std::lock_guard lock(mapMutex_);
  return bytes_;
}

uint64_t GroupStoreCache::counted() const {
  std::lock_guard lock(mapMutex_);
  return counted_;
}

uint64_t GroupStoreCache::peak() const {
  std::lock_guard lock(mapMutex_);
  return peak_;
}

size_t GroupStoreCache::waiting() const {
  std::lock_guard lock(mapMutex_);
  return static_cast<size_t>(nextTurn_ - servedTurn_);
}

size_t GroupStoreCache::files() const {
  std::lock_guard lock(mapMutex_);
  return slots_.size();
}

GroupStoreCache::Slots::iterator GroupStoreCache::acquire(const std::string& path) {
  auto [it, made] = slots_.try_emplace(path);
  if (made) {
    it->second = std::make_shared<Slot>();
    it->second->self = it;
  }
  ++it->second->users;
  return it;
}

GroupStoreCache::View GroupStoreCache::unkeep(Slot& slot) {
  if (!slot.view) return nullptr;
  bytes_ -= slot.view->footprint();
  recent_.erase(slot.recent);
  return std::exchange(slot.view, nullptr);
}

void GroupStoreCache::trim(std::vector<View>& dropped) {
  // What dropped alone holds is uncounted once the caller frees it; no one
  // can take another hold of it meanwhile (kept() needs this lock).
  uint64_t freeing = 0;
  while (counted_ - freeing > budget_ && !recent_.empty()) {
    const std::shared_ptr<Slot> oldest = recent_.back()->second;
    View view = unkeep(*oldest);
    if (view.use_count() == 1) freeing += view->footprint();
    dropped.push_back(std::move(view));
    forget_if_idle(oldest);
  }
}

void GroupStoreCache::forget_if_idle(const std::shared_ptr<Slot>& slot) {
  if (slot->users > 0 || slot->view || slot->counted > 0 || !slot->listed) return;
  slot->listed = false;
  slots_.erase(slot->self);
}

void GroupStoreCache::count(uint64_t bytes) {
  counted_ += bytes;
  peak_ = std::max(peak_, counted_);
}

void GroupStoreCache::uncount(uint64_t bytes) {
  if (bytes == 0) return;
  counted_ -= bytes;
  roomMade_.notify_all();
}

void GroupStoreCache::let_go(const std::shared_ptr<Slot>& slot, uint64_t bytes) {
  std::lock_guard lock(mapMutex_);
  --slot->counted;
  uncount(bytes);
  forget_if_idle(slot);
}

}  // namespace quillmere_rpc
