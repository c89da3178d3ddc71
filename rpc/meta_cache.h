#pragma once
// Item metadata records by key, through two caches that live for the
// process: one of the library (entry key: the item key) and one of the
// vault (entry key: "obsidian", the byte 0x1F, the item key).
//
// Collecting the records walks every page of an index, so a lookup does not:
// a cache is rebuilt whole at its first use, 30 seconds after its last
// rebuild, and after an invalidation, and answers alone while it is valid (a
// key missing from it is reported missing, a changed record is returned as
// it was). Methods that change an index seal it before they invalidate (see
// index_change.h), so the rebuild that follows sees the change.
//
// A cache is never built before the start-up load of its index has ended:
// built from the empty index of the load's window, it would call every item
// unknown for 30 seconds while searches find them. A lookup in that window
// waits for the load (at most kStartUpLoadWait, then it fails and builds
// nothing).
//
// Threads: each cache has its own mutex, held for a lookup and for a whole
// rebuild (concurrent lookups of that cache wait for it; the two caches
// never lock each other). Lookups hand out copies.

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>

#include "common/ready_latch.h"
#include "library/start_up_load.h"

namespace quillmere_rpc {

// How long a request waits for the start-up load of the indexes.
using velq::kStartUpLoadWait;

class ItemMetaCache {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kLifetime{30};

  // collect returns the records (a JSON array of objects); each record with
  // a string "key" is stored under entryPrefix + that key, a later one
  // replacing an earlier. now is the clock (tests move it). loaded, when
  // given, is the latch of the start-up load that fills the index collect
  // reads (indexName names that index in the error); a rebuild waits up to
  // loadWait for it.
  ItemMetaCache(std::function<nlohmann::json()> collect, std::string entryPrefix,
                std::function<Clock::time_point()> now = Clock::now, const velq::ReadyLatch* loaded = nullptr,
                std::chrono::milliseconds loadWait = kStartUpLoadWait, std::string indexName = "library");

  // The record stored under entryKey (a copy), or null. Rebuilds first when
  // the cache is stale; a failed collection propagates and leaves the cache
  // as it was, stale. Throws velq::IndexStillLoading, with nothing
  // collected, when the start-up load has not ended within the wait.
  nlohmann::json lookup(const std::string& entryKey);
  // Empties the cache and makes it stale.
  void invalidate();
  // Less than kLifetime since the last rebuild, and not invalidated since.
  bool valid() const;

 private:
  bool valid_locked() const;

  const std::function<nlohmann::json()> collect_;
  const std::string entryPrefix_;
  const std::function<Clock::time_point()> now_;
  const velq::ReadyLatch* const loaded_;
  const std::chrono::milliseconds loadWait_;
  const std::string indexName_;
  mutable std::mutex mutex_;  // guards map_ and builtAt_
  std::unordered_map<std::string, nlohmann::json> map_;
  std::optional<Clock::time_point> builtAt_;  // unset: stale
};

// The process's two caches, on the shared library index and the vault;
// each waits for the start-up load of its index (velq::indexes_loaded,
// velq::vault_index_loaded).
ItemMetaCache& library_meta_cache();
ItemMetaCache& vault_meta_cache();

// The library record of the item key (a copy), or null.
nlohmann::json meta_by_key(const std::string& key);
// The vault record under source name, 0x1F, key (a copy), or null: only
// vault records are cached, so another source name finds nothing.
nlohmann::json source_meta_by_key(const std::string& source, const std::string& key);
void invalidate_meta_cache();
void invalidate_source_meta_cache();
bool cache_valid();
bool obsidian_cache_valid();

}  // namespace quillmere_rpc
