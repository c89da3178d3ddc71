#include "common/ready_latch.h"

namespace velq {

void ReadyLatch::set() {
  {
    std::lock_guard lock(mutex_);
    if (set_) return;
    set_ = true;
  }
  released_.notify_all();
}

bool ReadyLatch::is_set() const {
  std::lock_guard lock(mutex_);
  return set_;
}

void ReadyLatch::wait() const {
  std::unique_lock lock(mutex_);
  released_.wait(lock, [this] { return set_; });
}

bool ReadyLatch::wait_for_ns(std::chrono::nanoseconds timeout) const {
  using Clock = std::chrono::steady_clock;
  std::unique_lock lock(mutex_);
  if (set_ || timeout <= std::chrono::nanoseconds::zero()) return set_;
  // now() + timeout would overflow for a timeout near duration::max().
  const Clock::time_point now = Clock::now();
  if (timeout >= Clock::time_point::max() - now) {
    released_.wait(lock, [this] { return set_; });
    return true;
  }
  return released_.wait_until(lock, now + timeout, [this] { return set_; });
}

}  // namespace velq
