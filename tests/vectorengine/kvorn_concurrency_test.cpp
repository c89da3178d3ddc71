// Four threads adding while four search one table (run under
// ThreadSanitizer by scripts/tsan.sh): every addition succeeds, every search
// answers a consistent table, and at the end every row is there once.

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <set>
#include <thread>
#include <vector>

#include "kvorn_test_util.h"
#include "support/temp_dir.h"

namespace {

using namespace velq::test::kv;
using velq::test::TempDir;

// Adder a writes ids a*300 to a*300+299, 1200 distinct ids in all, while searchers alternate
// InnerProduct and L2 against the same handle.
TEST(KvornConcurrency, FourAddersAndFourSearchersShareATable) {
  constexpr int32_t kDim = 32;
  constexpr int kAdders = 4;
  constexpr int kSearchers = 4;
  constexpr int kPerAdder = 300;
  TempDir dir;
  void* table = create_table(dir.str(), "t", page_schema(kDim));
  std::mt19937 random(7);
  const auto vectors = random_vectors(random, kAdders * kPerAdder, kDim, true);
  const auto queries = random_vectors(random, kSearchers, kDim, true);

  std::atomic<int> adders_left{kAdders};
  std::atomic<int> failed_adds{0};
  std::atomic<int> bad_answers{0};
  std::atomic<int> searches{0};
  std::vector<std::thread> threads;
  for (int a = 0; a < kAdders; ++a) {
    threads.emplace_back([&, a] {
      for (int i = 0; i < kPerAdder; ++i) {
        const int64_t id = int64_t{a} * kPerAdder + i;
        tig_gamma::Doc doc = page_doc(id, vectors[static_cast<size_t>(id)], "page " + std::to_string(id));
        if (lib().add(table, &doc) != 0) ++failed_adds;
      }
      --adders_left;
    });
  }
  for (int s = 0; s < kSearchers; ++s) {
    threads.emplace_back([&, s] {
      const char* metric = s % 2 == 0 ? "InnerProduct" : "L2";
      int32_t last_total = 0;
      // Searches go on while any adder runs and at least five times, so every searcher also sees
      // the finished table.
      for (int n = 0; adders_left.load() > 0 || n < 5; ++n) {
        const Answer got = search(table,
                                  request(queries[static_cast<size_t>(s)], 10, std::numeric_limits<double>::lowest(),
                                          std::numeric_limits<double>::max(), metric),
                                  "_id:page_content");
        ++searches;
        // An answer is consistent when its total never drops below this thread's last one, it
        // holds min(10, total) hits, and each hit's text is the "page <id>" written with its id.
        bool ok = got.rc == 0 && got.total >= last_total && got.hits.size() == std::min<size_t>(10, got.total);
        for (const Hit& h : got.hits) ok = ok && h.get("page_content") == "page " + h.get("_id");
        if (!ok) ++bad_answers;
        last_total = got.total;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failed_adds.load(), 0);
  EXPECT_EQ(bad_answers.load(), 0) << "of " << searches.load() << " searches";

  // k of 2^20 is far above the 1200 rows, so every row comes back.
  const Answer all = search(table, request(queries[0], 1 << 20, -2.0, 2.0, "InnerProduct"));
  ASSERT_EQ(all.rc, 0);
  // A set, so a repeated id would show up as a size below the total.
  std::set<int64_t> ids;
  for (const Hit& h : all.hits) ids.insert(std::stoll(h.get("_id")));
  EXPECT_EQ(all.total, kAdders * kPerAdder);
  EXPECT_EQ(ids.size(), static_cast<size_t>(kAdders * kPerAdder));
  // And the same from disk.
  ASSERT_EQ(lib().load(table), 0);
  EXPECT_EQ(row_count(table, kDim), kAdders * kPerAdder);
}

}  // namespace
