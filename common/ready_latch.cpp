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

size_t ReadyLatch::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

namespace {

// Counts the caller among the waiters while it blocks. REQUIRES: the latch's
// mutex held on construction and destruction (the waits hold it on return).
class WaiterCount {
 public:
  explicit WaiterCount(size_t& count) : count_(count) { ++count_; }
  ~WaiterCount() { --count_; }
  WaiterCount(const WaiterCount&) = delete;
  WaiterCount& operator=(const WaiterCount&) = delete;

 private:
  size_t& count_;
};

}  // namespace

void ReadyLatch::wait() const {
  std::unique_lock lock(mutex_);
  if (set_) return;
  WaiterCount counted(waiting_);
  released_.wait(lock, [this] { return set_; });
}

bool ReadyLatch::wait_for_ns(std::chrono::nanoseconds timeout) const {
  using Clock = std::chrono::steady_clock;
  std::unique_lock lock(mutex_);
  if (set_ || timeout <= std::chrono::nanoseconds::zero()) return set_;
  // now() + timeout would overflow for a timeout near duration::max().
  const Clock::time_point now = Clock::now();
  WaiterCount counted(waiting_);
  if (timeout >= Clock::time_point::max() - now) {
    released_.wait(lock, [this] { return set_; });
    return true;
  }
  return released_.wait_until(lock, now + timeout, [this] { return set_; });
}

}  // namespace velq
