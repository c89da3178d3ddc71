#pragma once
// A one-shot latch: set once, never reset. Threads that need a start-up step
// to have finished wait on it; set() releases every waiter, present and
// future. Safe on any thread.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace velq {

class ReadyLatch {
 public:
  ReadyLatch() = default;
  ReadyLatch(const ReadyLatch&) = delete;
  ReadyLatch& operator=(const ReadyLatch&) = delete;

  // Releases the waiters; later calls do nothing.
  void set();
  bool is_set() const;
  // Threads blocked in wait or wait_for at this moment: lets a caller (a
  // test holding a load back) know that a reader reached the latch.
  size_t waiting() const;
  // Returns once the latch is set.
  void wait() const;
  // True when the latch is set within the timeout (at once when it already
  // is); false when the time ran out. A zero or negative timeout only looks;
  // a very long one (duration::max()) waits like wait().
  template <class Rep, class Period>
  bool wait_for(std::chrono::duration<Rep, Period> timeout) const {
    // Compared in the caller's unit: converting hours::max() to nanoseconds
    // would overflow.
    using Given = std::chrono::duration<Rep, Period>;
    constexpr Given kLongest = std::chrono::duration_cast<Given>(std::chrono::nanoseconds::max());
    if (timeout >= kLongest) return wait_for_ns(std::chrono::nanoseconds::max());
    return wait_for_ns(std::chrono::duration_cast<std::chrono::nanoseconds>(timeout));
  }

 private:
  bool wait_for_ns(std::chrono::nanoseconds timeout) const;

  mutable std::mutex mutex_;
  mutable std::condition_variable released_;
  bool set_ = false;  // guarded by mutex_
  mutable size_t waiting_ = 0;  // guarded by mutex_
};

}  // namespace velq
