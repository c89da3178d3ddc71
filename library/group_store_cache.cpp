#include "library/group_store_cache.h"

#include <utility>
#include <vector>

namespace quillmere_rpc {

struct GroupStoreCache::Slot {
  std::mutex fileMutex;
  // The rest is guarded by the cache's mapMutex_.
  View view;  // the kept reading, or null
  std::list<Slots::iterator>::iterator recent;  // its place; valid while view is set
  int users = 0;                                // Lookups of this slot
  bool listed = true;                           // still in slots_ (clear() unlists)
  Slots::iterator self;                         // valid while listed
};

GroupStoreCache::Lookup::Lookup(GroupStoreCache& cache, const std::string& path) : cache_(cache) {
  {
    std::lock_guard lock(cache_.mapMutex_);
    slot_ = cache_.acquire(path)->second;
  }
  held_ = std::unique_lock(slot_->fileMutex);
}

GroupStoreCache::Lookup::~Lookup() {
  held_.unlock();
  cache_.release(slot_);
}

GroupStoreCache::View GroupStoreCache::Lookup::kept() const {
  std::lock_guard lock(cache_.mapMutex_);
  if (!slot_->view) return nullptr;
  cache_.recent_.splice(cache_.recent_.begin(), cache_.recent_, slot_->recent);
  return slot_->view;
}

std::vector<GroupStoreCache::View> GroupStoreCache::Lookup::keep(View view) {
  std::vector<View> dropped;  // released by the caller, after the lock below
  std::lock_guard lock(cache_.mapMutex_);
  cache_.unkeep(*slot_, dropped);
  if (!view || !view->trusted() || !view->stamp() || !slot_->listed || view->footprint() > cache_.budget_) {
    dropped.push_back(std::move(view));
    return dropped;
  }
  cache_.bytes_ += view->footprint();
  slot_->view = std::move(view);
  cache_.recent_.push_front(slot_->self);
  slot_->recent = cache_.recent_.begin();
  cache_.trim(dropped);
  return dropped;
}

void GroupStoreCache::clear() {
  std::vector<View> dropped;
  std::lock_guard lock(mapMutex_);
  for (auto& [path, slot] : slots_) {
    unkeep(*slot, dropped);
    slot->listed = false;
  }
  slots_.clear();
}

void GroupStoreCache::set_budget(uint64_t bytes) {
  std::vector<View> dropped;
  std::lock_guard lock(mapMutex_);
  budget_ = bytes;
  trim(dropped);
}

uint64_t GroupStoreCache::budget() const {
  std::lock_guard lock(mapMutex_);
  return budget_;
}

uint64_t GroupStoreCache::bytes() const {
  std::lock_guard lock(mapMutex_);
  return bytes_;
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

void GroupStoreCache::release(const std::shared_ptr<Slot>& slot) {
  std::lock_guard lock(mapMutex_);
  --slot->users;
  forget_if_idle(slot);
}

void GroupStoreCache::unkeep(Slot& slot, std::vector<View>& dropped) {
  if (!slot.view) return;
  bytes_ -= slot.view->footprint();
  recent_.erase(slot.recent);
  dropped.push_back(std::move(slot.view));
  slot.view = nullptr;
}

void GroupStoreCache::trim(std::vector<View>& dropped) {
  while (bytes_ > budget_ && !recent_.empty()) {
    const std::shared_ptr<Slot> oldest = recent_.back()->second;
    unkeep(*oldest, dropped);
    forget_if_idle(oldest);
  }
}

void GroupStoreCache::forget_if_idle(const std::shared_ptr<Slot>& slot) {
  if (slot->users > 0 || slot->view || !slot->listed) return;
  slot->listed = false;
  slots_.erase(slot->self);
}

}  // namespace quillmere_rpc
