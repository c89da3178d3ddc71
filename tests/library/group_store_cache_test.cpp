#include "library/group_store_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/wait.h"

namespace {

using nlohmann::json;
using quillmere_rpc::GroupStoreCache;
using quillmere_rpc::GroupStoreView;

// A trusted reading of n items of about a hundred bytes each.
GroupStoreCache::View reading_of(int n) {
  json items = json::array();
  for (int i = 0; i < n; ++i) items.push_back({{"key", "K" + std::to_string(i)}, {"title", std::string(80, 't')}});
  return std::make_shared<const GroupStoreView>(GroupStoreView::State::kOk, std::move(items),
                                                velq::platform::FileStamp{1, 1000, 1, 1}, true);
}

// Readings asked for at once, each for a file of its own, are held in the
// making until every one of them has either been given room or waits for it:
// what is counted at once never passes the budget by more than one reading,
// and every reading is made in the end.
TEST(GroupStoreCacheRoom, ReadingsBeingMadeCountAgainstTheBudget) {
  struct Case {
    const char* what;
    int readings;
    double budgetInReadings;
    int mostAtOnce;  // readings made at the same time
  } cases[] = {
      {"room for two and a half", 8, 2.5, 2},
      {"room for less than one", 4, 0.5, 1},
      {"room for all", 3, 3.5, 3},
  };
  const uint64_t each = reading_of(200)->footprint();
  for (const auto& c : cases) {
    const auto budget = static_cast<uint64_t>(c.budgetInReadings * static_cast<double>(each));
    GroupStoreCache cache(budget);
    std::atomic<int> making{0};
    std::atomic<int> mostMaking{0};
    std::atomic<bool> go{false};
    std::atomic<int> made{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < c.readings; ++i) {
      threads.emplace_back([&, i] {
        GroupStoreCache::Lookup lookup(cache, "file" + std::to_string(i));
        lookup.reserve(each);
        const int now = ++making;
        for (int most = mostMaking.load(); now > most && !mostMaking.compare_exchange_weak(most, now);) {
        }
        EXPECT_TRUE(velq::test::wait_until([&] { return go.load(); }));
        GroupStoreCache::View view = reading_of(200);
        --making;
        const std::vector<GroupStoreCache::View> dropped = lookup.keep(view);
        EXPECT_EQ(view->items().size(), 200u);
        ++made;
      });
    }
    // Every reading has room or waits for it before any is made.
    EXPECT_TRUE(velq::test::wait_until(
        [&] { return making.load() + static_cast<int>(cache.waiting()) == c.readings; }))
        << c.what;
    go = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(made.load(), c.readings) << c.what;
    EXPECT_EQ(mostMaking.load(), c.mostAtOnce) << c.what;
    EXPECT_LE(cache.peak(), budget + each) << c.what;
    EXPECT_LE(cache.bytes(), budget) << c.what;
    EXPECT_EQ(cache.counted(), cache.bytes()) << c.what << ": nothing stays reserved";
  }
}

// A reading that a request still holds stays counted after the cache lets
// go of it, and is what a later request of the file finds; once freed it is
// neither.
TEST(GroupStoreCacheRoom, AHeldReadingStaysCountedAndIsShared) {
  const GroupStoreCache::View sample = reading_of(200);
  GroupStoreCache cache(sample->footprint() / 2);  // keeps nothing this large
  GroupStoreCache::View held = reading_of(200);
  {
    GroupStoreCache::Lookup lookup(cache, "file");
    lookup.reserve(sample->footprint());
    const std::vector<GroupStoreCache::View> dropped = lookup.keep(held);
  }
  EXPECT_EQ(cache.bytes(), 0u);
  EXPECT_EQ(cache.counted(), sample->footprint());
  EXPECT_EQ(GroupStoreCache::Lookup(cache, "file").kept(), held);
  EXPECT_EQ(GroupStoreCache::Lookup(cache, "other").kept(), nullptr);
  held.reset();
  EXPECT_EQ(cache.counted(), 0u);
  EXPECT_EQ(GroupStoreCache::Lookup(cache, "file").kept(), nullptr);
  EXPECT_EQ(cache.files(), 0u);
}

}  // namespace
