#include "platform/heap_trim.h"

#include <gtest/gtest.h>

#include <latch>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Indexes load on several threads at once: their scopes overlap and end in
// any order, while other threads allocate and free large blocks.
TEST(HeapReturnScope, OverlappingScopesOnManyThreads) {
  constexpr int kThreads = 6;
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&start, t] {
      start.arrive_and_wait();
      for (int round = 0; round < 20; ++round) {
        std::unique_ptr<velq::platform::HeapReturnScope> scope;
        if ((t + round) % 2 == 0) scope = std::make_unique<velq::platform::HeapReturnScope>();
        std::vector<char> block(static_cast<size_t>(1 + round % 5) << 20, 'x');
        EXPECT_EQ(block[block.size() / 2], 'x');
      }
    });
  for (std::thread& thread : threads) thread.join();
  // With no scope left, a large freed block can be handed back.
  { std::vector<char> block(size_t{32} << 20, 'y'); }
  velq::platform::release_free_heap();
  velq::platform::HeapReturnScope after;
}

}  // namespace
