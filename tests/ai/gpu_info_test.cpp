// Adapters accepted from the probe and the order a model is placed by.

#include "ai/gpu_info.h"

#include <gtest/gtest.h>

namespace {

using namespace velq::ai;

TEST(GpuInfo, AcceptedAdaptersAreNumberedThenSortedLargestFirst) {
  struct Case {
    const char* name;
    std::vector<uint64_t> memory;
    std::vector<std::pair<int32_t, uint64_t>> sorted;  // id, memory
  } cases[] = {
      {"no adapter", {}, {}},
      {"only software adapters", {0, 0}, {}},
      // Ids count accepted adapters only: the one after a skipped adapter is 1, not 2.
      {"skipped adapter takes no id", {4ULL << 30, 0, 8ULL << 30}, {{1, 8ULL << 30}, {0, 4ULL << 30}}},
      {"equal memory keeps enumeration order", {2, 5, 2}, {{1, 5}, {0, 2}, {2, 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fill_gpus_of_this_device(c.memory);
    std::vector<std::pair<int32_t, uint64_t>> got;
    {
      std::lock_guard lock(gpus_mutex);
      for (const auto& g : gpus_of_this_device) {
        EXPECT_EQ(g.dedicated_memory, g.usable_memory);
        got.emplace_back(g.id, g.usable_memory);
      }
    }
    EXPECT_EQ(got, c.sorted);
    auto first = first_gpu();
    EXPECT_EQ(first.has_value(), !c.sorted.empty());
    if (first) EXPECT_EQ(first->id, c.sorted.front().first);
  }
  // A second fill replaces the first.
  fill_gpus_of_this_device(std::vector<uint64_t>{});
  EXPECT_FALSE(first_gpu());
}

}  // namespace
