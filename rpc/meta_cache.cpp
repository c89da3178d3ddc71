/*
 * Keeps two process-wide caches of item metadata records, each rebuilt whole from its collect
 * function when stale, and answers key lookups from an in-memory map. A lookup first waits for the
 * start-up load of its index, then rebuilds under the cache's mutex if needed. Invalidation only
 * drops the map and the build time, so the next lookup rebuilds.
 */
#include "rpc/meta_cache.h"

#include <utility>

#include "library/item_metadata_records.h"
#include "library/obsidian_vault.h"
#include "textindex/global_indexes.h"

namespace quillmere_rpc {
namespace {

// The byte that both the vault cache's entry prefix and source_meta_by_key place between source
// name and key, so the two always build matching entry keys.
constexpr char kSourceSeparator = '\x1F';

}  // namespace

ItemMetaCache::ItemMetaCache(std::function<nlohmann::json()> collect, std::string entryPrefix,
                             std::function<Clock::time_point()> now, const velq::ReadyLatch* loaded,
                             std::chrono::milliseconds loadWait, std::string indexName)
    : collect_(std::move(collect)),
      entryPrefix_(std::move(entryPrefix)),
      now_(std::move(now)),
      loaded_(loaded),
      loadWait_(loadWait),
      indexName_(std::move(indexName)) {}

// Stale when never built, invalidated, or 30 seconds old: built at t=0, it is still valid at
// t=29.9s and stale at t=30s.
bool ItemMetaCache::valid_locked() const { return builtAt_ && now_() - *builtAt_ < kLifetime; }

bool ItemMetaCache::valid() const {
  std::lock_guard lock(mutex_);
  return valid_locked();
}

nlohmann::json ItemMetaCache::lookup(const std::string& entryKey) {
  // Waited for without the cache's mutex: lookups of a valid cache never
  // wait, and the latch is only waited for until it is set.
  if (loaded_ != nullptr) velq::wait_for_start_up_load(*loaded_, indexName_, loadWait_);
  std::lock_guard lock(mutex_);
  if (!valid_locked()) {
    // The new map is built aside and swapped in only at the end, so if collect_ throws, map_ and
    // builtAt_ stay as they were and the next lookup tries again.
    nlohmann::json records = collect_();
    std::unordered_map<std::string, nlohmann::json> fresh;
    fresh.reserve(records.size());
    for (auto& record : records) {
      // Records that are not objects, or that lack a string "key", are skipped; a duplicate key
      // keeps the later record.
      if (!record.is_object()) continue;
      auto key = record.find("key");
      if (key == record.end() || !key->is_string()) continue;
      std::string entry = entryPrefix_ + key->get_ref<const std::string&>();
      fresh.insert_or_assign(std::move(entry), std::move(record));
    }
    map_ = std::move(fresh);
    builtAt_ = now_();  // after the collection: its time does not count
  }
  auto it = map_.find(entryKey);
  // Returns a copy, so a caller may keep the record after another thread rebuilds or invalidates
  // the map.
  return it == map_.end() ? nlohmann::json() : it->second;
}

void ItemMetaCache::invalidate() {
  std::unordered_map<std::string, nlohmann::json> old;
  {
    std::lock_guard lock(mutex_);
    old.swap(map_);
    // Clearing the build time makes the next lookup rebuild at once, however young the map was.
    builtAt_.reset();
  }
  // old is freed here, without the lock.
}

ItemMetaCache& library_meta_cache() {
  // An empty prefix, so the library entry key is the bare item key; the default wait and the index
  // name "library" apply.
  static ItemMetaCache cache([] { return quillmere_collect_metas(false); }, std::string(), ItemMetaCache::Clock::now,
                             &velq::indexes_loaded());
  return cache;
}

ItemMetaCache& vault_meta_cache() {
  static ItemMetaCache cache([] { return quillmere_collect_metas_source("obsidian"); },
                             std::string("obsidian") + kSourceSeparator, ItemMetaCache::Clock::now,
                             &velq::vault_index_loaded(), kStartUpLoadWait, "vault");
  return cache;
}

nlohmann::json meta_by_key(const std::string& key) { return library_meta_cache().lookup(key); }

nlohmann::json source_meta_by_key(const std::string& source, const std::string& key) {
  // For example source "obsidian" and key "K1" give "obsidian\x1FK1", the same form the vault
  // cache stores; any other source name matches nothing.
  return vault_meta_cache().lookup(source + kSourceSeparator + key);
}

void invalidate_meta_cache() { library_meta_cache().invalidate(); }
void invalidate_source_meta_cache() { vault_meta_cache().invalidate(); }
bool cache_valid() { return library_meta_cache().valid(); }
bool obsidian_cache_valid() { return vault_meta_cache().valid(); }

}  // namespace quillmere_rpc
