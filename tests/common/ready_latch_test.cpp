/*
 * Tests ReadyLatch, a one-shot flag that threads wait on. set() is final and may be called more
 * than once. wait() blocks until the latch is set, wait_for reports whether it was set within a
 * duration, and waiting() counts the threads blocked right now. Zero, negative and maximal
 * durations are checked, the maximal ones for overflow when the deadline is computed.
 */
#include "common/ready_latch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/wait.h"

namespace {

using namespace std::chrono_literals;
using velq::ReadyLatch;

TEST(ReadyLatch, StartsUnsetAndTimesOut) {
  ReadyLatch latch;
  EXPECT_FALSE(latch.is_set());
  // Zero and negative durations return at once, and report false while the latch is unset.
  EXPECT_FALSE(latch.wait_for(0ns));
  EXPECT_FALSE(latch.wait_for(-5s));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(latch.wait_for(30ms));
  // A timed-out wait lasts at least the full duration asked for.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
}

TEST(ReadyLatch, SetIsFinalAndAnswersEveryWaitAtOnce) {
  ReadyLatch latch;
  latch.set();
  latch.set();
  EXPECT_TRUE(latch.is_set());
  latch.wait();
  EXPECT_TRUE(latch.wait_for(0ns));
  EXPECT_TRUE(latch.wait_for(-1s));
  EXPECT_TRUE(latch.wait_for(std::chrono::nanoseconds::max()));
  EXPECT_TRUE(latch.wait_for(std::chrono::hours::max()));  // no overflow in the deadline
}

TEST(ReadyLatch, WaitersOnOtherThreadsAreReleasedBySet) {
  ReadyLatch latch;
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      latch.wait();
      ++released;
    });
  // Unbounded and bounded waits alike; the bounded one's deadline is far
  // beyond the test's run so only set() can end it.
  std::atomic<bool> bounded{false};
  std::atomic<bool> longest{false};
  waiters.emplace_back([&] { bounded = latch.wait_for(std::chrono::hours(1)); });
  waiters.emplace_back([&] { longest = latch.wait_for(std::chrono::hours::max()); });
  // This failing 20 ms wait on the main thread gives the waiters time to block, and none got
  // through before set().
  EXPECT_FALSE(latch.wait_for(20ms));
  EXPECT_EQ(released.load(), 0);
  std::thread setter([&] { latch.set(); });
  setter.join();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(released.load(), 3);
  EXPECT_TRUE(bounded.load());
  EXPECT_TRUE(longest.load());
}

TEST(ReadyLatch, CountsTheThreadsBlockedOnIt) {
  ReadyLatch latch;
  EXPECT_FALSE(latch.wait_for(1ms));  // a wait that ran out is no longer counted
  EXPECT_EQ(latch.waiting(), 0u);
  std::thread unbounded([&] { latch.wait(); });
  std::thread bounded([&] { EXPECT_TRUE(latch.wait_for(std::chrono::hours(1))); });
  // Polling until both threads are counted ensures set() runs while they are blocked rather than
  // before they wait.
  EXPECT_TRUE(velq::test::wait_until([&] { return latch.waiting() == 2; }));
  latch.set();
  unbounded.join();
  bounded.join();
  // Both threads stopped being counted when set() released them.
  EXPECT_EQ(latch.waiting(), 0u);
  latch.wait();  // returns at once, never counted
  EXPECT_EQ(latch.waiting(), 0u);
}

}  // namespace
