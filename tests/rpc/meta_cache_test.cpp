// The item metadata caches: expiry after 30 s on a clock the test moves,
// invalidation, rebuild failures, concurrent lookups during a rebuild, no
// rebuild before the start-up load has ended, and the process's library
// cache over the shared index, with the seal that index-changing methods run
// before they invalidate.

#include "rpc/meta_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "library/obsidian_vault.h"
#include "rpc/index_change.h"
#include "rpc/method_table.h"
#include "textindex/global_indexes.h"
#include "textindex/inverted_index.h"

namespace {

using nlohmann::json;
using quillmere_rpc::ItemMetaCache;
using namespace std::chrono_literals;

struct FakeSource {
  json records = json::array({{{"key", "A"}, {"title", "first"}}});
  std::atomic<int> collections{0};
  bool fail = false;
  ItemMetaCache::Clock::time_point now{};
};

ItemMetaCache cacheOver(FakeSource& source, std::string prefix = {}) {
  return ItemMetaCache(
      [&source] {
        ++source.collections;
        if (source.fail) throw std::runtime_error("collection failed");
        return source.records;
      },
      std::move(prefix), [&source] { return source.now; });
}

TEST(ItemMetaCache, ValidForLessThanThirtySecondsAfterARebuild) {
  FakeSource source;
  ItemMetaCache cache = cacheOver(source);
  EXPECT_FALSE(cache.valid());
  EXPECT_EQ(cache.lookup("A")["title"], "first");
  EXPECT_EQ(source.collections, 1);
  EXPECT_TRUE(cache.lookup("missing").is_null());  // a valid cache answers alone
  EXPECT_EQ(source.collections, 1);

  source.records = json::array({{{"key", "A"}, {"title", "changed"}}, {{"key", "B"}}});
  source.now += 29999ms;
  EXPECT_TRUE(cache.valid());
  EXPECT_EQ(cache.lookup("A")["title"], "first");
  EXPECT_TRUE(cache.lookup("B").is_null());

  source.now += 1ms;  // exactly 30 s: stale
  EXPECT_FALSE(cache.valid());
  EXPECT_EQ(cache.lookup("A")["title"], "changed");
  EXPECT_TRUE(cache.lookup("B").is_object());
  EXPECT_EQ(source.collections, 2);
}

TEST(ItemMetaCache, InvalidationMakesTheNextLookupRebuild) {
  FakeSource source;
  ItemMetaCache cache = cacheOver(source);
  EXPECT_TRUE(cache.lookup("B").is_null());
  source.records.push_back({{"key", "B"}});
  cache.invalidate();
  EXPECT_FALSE(cache.valid());
  EXPECT_TRUE(cache.lookup("B").is_object());
  EXPECT_EQ(source.collections, 2);
}

TEST(ItemMetaCache, EntriesUseThePrefixAndLaterRecordsWin) {
  FakeSource source;
  source.records = json::array({{{"key", "K"}, {"n", 1}}, {{"key", 5}}, "text", {{"nokey", true}},
                                {{"key", "K"}, {"n", 2}}});
  ItemMetaCache cache = cacheOver(source, std::string("obsidian") + '\x1F');
  EXPECT_TRUE(cache.lookup("K").is_null());
  EXPECT_EQ(cache.lookup(std::string("obsidian") + '\x1F' + "K")["n"], 2);
}

TEST(ItemMetaCache, AFailedRebuildPropagatesAndLeavesTheCacheStale) {
  FakeSource source;
  ItemMetaCache cache = cacheOver(source);
  cache.lookup("A");
  source.now += 31s;
  source.fail = true;
  EXPECT_THROW(cache.lookup("A"), std::runtime_error);
  EXPECT_FALSE(cache.valid());
  source.fail = false;
  EXPECT_EQ(cache.lookup("A")["title"], "first");
  EXPECT_EQ(source.collections, 3);
}

TEST(ItemMetaCache, ConcurrentLookupsOfAStaleCacheRebuildOnce) {
  FakeSource source;
  ItemMetaCache cache = cacheOver(source);
  std::vector<std::thread> threads;
  std::atomic<int> found{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 50; ++j) found += cache.lookup("A").is_object() ? 1 : 0;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(found, 400);
  EXPECT_EQ(source.collections, 1);
}

TEST(ItemMetaCache, NothingIsCollectedBeforeTheStartUpLoadEnds) {
  FakeSource source;
  velq::ReadyLatch loaded;
  ItemMetaCache cache(
      [&source] {
        ++source.collections;
        return source.records;
      },
      std::string(), [&source] { return source.now; }, &loaded, 0ms);
  EXPECT_THROW(cache.lookup("A"), std::runtime_error);
  EXPECT_EQ(source.collections, 0);
  EXPECT_FALSE(cache.valid());
  loaded.set();
  EXPECT_EQ(cache.lookup("A")["title"], "first");
  EXPECT_EQ(source.collections, 1);
}

// The process's caches read indexes that the start-up load fills; these
// tests stand where it has ended.
void startUpLoadEnded() {
  velq::indexes_loaded().set();
  velq::vault_index_loaded().set();
}

DocumentMeta sharedMeta(int32_t id, const std::string& key) {
  DocumentMeta meta;
  meta.id = id;
  meta.fileHash = "cache-test-" + key;
  meta.key = key;
  meta.title = "Title " + key;
  meta.publishTime = "2001";
  return meta;
}

void addPage(InvertedIndex& index, const DocumentMeta& meta) {
  Document page;
  page.id = meta.id;
  page.pageNumber = 1;
  page.text = "cache test page";
  index.addDocument(page, meta);
}

TEST(LibraryMetaCache, AGetItemDuringTheStartUpLoadWaitsAndFindsTheLoadedItem) {
  // This process's start-up load has not ended: the latch is not set.
  InvertedIndex& index = mydocs_text_index();
  auto item = std::async(std::launch::async, [] {
    return quillmere_rpc::dispatch("getItem", {{"source", "zotero"}, {"id", "LOADED1"}});
  });
  // Built now, from the index without the item, the cache would call it
  // unknown for 30 seconds.
  EXPECT_EQ(item.wait_for(200ms), std::future_status::timeout);
  addPage(index, sharedMeta(930001, "LOADED1"));
  index.sealPendingPages();
  velq::indexes_loaded().set();
  EXPECT_EQ(item.get()["title"], "Title LOADED1");
}

TEST(LibraryMetaCache, NewItemsAreSeenAfterInvalidationAndTheChangeSealsFirst) {
  startUpLoadEnded();
  InvertedIndex& index = mydocs_text_index();
  addPage(index, sharedMeta(900001, "CACHE1"));
  index.sealPendingPages();
  quillmere_rpc::invalidate_meta_cache();
  json record = quillmere_rpc::meta_by_key("CACHE1");
  ASSERT_TRUE(record.is_object());
  EXPECT_EQ(record["title"], "Title CACHE1");
  EXPECT_TRUE(quillmere_rpc::cache_valid());

  // Indexed after the rebuild: unknown while the cache is valid.
  addPage(index, sharedMeta(900002, "CACHE2"));
  index.sealPendingPages();
  EXPECT_TRUE(quillmere_rpc::meta_by_key("CACHE2").is_null());
  quillmere_rpc::invalidate_meta_cache();
  EXPECT_FALSE(quillmere_rpc::cache_valid());
  EXPECT_TRUE(quillmere_rpc::meta_by_key("CACHE2").is_object());

  // A change published by a method: sealed before the invalidation, so the
  // lookup right after it finds the new item without waiting for the flusher.
  addPage(index, sharedMeta(900003, "CACHE3"));
  quillmere_rpc::publish_library_change(index);
  EXPECT_TRUE(quillmere_rpc::meta_by_key("CACHE3").is_object());
}

TEST(LibraryMetaCache, LookupsRunBesideChangesAndInvalidations) {
  startUpLoadEnded();
  InvertedIndex& index = mydocs_text_index();
  std::atomic<bool> done{false};
  std::atomic<int> lookups{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      while (!done) {
        quillmere_rpc::meta_by_key("RACE" + std::to_string(lookups++ % 20));
      }
    });
  }
  for (int i = 0; i < 20; ++i) {
    addPage(index, sharedMeta(910000 + i, "RACE" + std::to_string(i)));
    quillmere_rpc::publish_library_change(index);
    // Each change is visible to the first lookup after it.
    EXPECT_TRUE(quillmere_rpc::meta_by_key("RACE" + std::to_string(i)).is_object()) << i;
  }
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_GT(lookups.load(), 0);
}

TEST(VaultMetaCache, OnlyVaultEntriesAreCachedAndWithoutAVaultNothingIsFound) {
  startUpLoadEnded();
  EXPECT_TRUE(quillmere_rpc::source_meta_by_key("obsidian", "nothing.md").is_null());
  EXPECT_TRUE(quillmere_rpc::source_meta_by_key("zotero", "CACHE1").is_null());
  EXPECT_TRUE(quillmere_rpc::obsidian_cache_valid());
  quillmere_rpc::invalidate_source_meta_cache();
  EXPECT_FALSE(quillmere_rpc::obsidian_cache_valid());
}

}  // namespace
