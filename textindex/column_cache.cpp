/*
 * Keeps decoded posting columns in sixteen shards, each a mutex-guarded LRU list with a hash index
 * from (owner, term id) to its list nodes, capped at an equal share of the byte budget. find moves
 * a hit to the front; insert puts the column at the front and trims the back until the shard fits
 * its share.
 */
#include "textindex/column_cache.h"

#include <atomic>

namespace velq {

// Integer division: the default 256 MiB gives 16 MiB per shard, and any remainder of the budget is
// never used.
ColumnCache::ColumnCache(uint64_t budgetBytes) : shardBudget_(budgetBytes / kShards), shards_(kShards) {}

ColumnCache& ColumnCache::shared() {
  static ColumnCache cache;
  return cache;
}

uint64_t ColumnCache::nextOwner() {
  static std::atomic<uint64_t> next{1};
  // Only distinct values matter, so relaxed ordering is enough; because the count starts at 1, 0
  // is never handed out.
  return next.fetch_add(1, std::memory_order_relaxed);
}

uint64_t ColumnCache::bytesOf(const PostingColumn& column) {
  uint64_t bytes = sizeof(PostingColumn) + 64;
  for (const auto& block : column.blocks) bytes += sizeof(block) + block.bytes.size();
  bytes += column.ids.size() * sizeof(int32_t) + column.offsets.size() * sizeof(uint32_t) +
           column.positionBytes.size() + column.termFrequencies.size() * sizeof(uint16_t) +
           column.lastPositions.size() * sizeof(int32_t);
  return bytes;
}

std::shared_ptr<const PostingColumn> ColumnCache::find(uint64_t owner, uint32_t termId) {
  const Key key{owner, termId};
  Shard& shard = shardOf(key);
  std::lock_guard lock(shard.mutex);
  const auto it = shard.index.find(key);
  if (it == shard.index.end()) return nullptr;
  // splice relinks the node in place, so the iterator stored in the index stays valid.
  shard.order.splice(shard.order.begin(), shard.order, it->second);
  return it->second->column;
}

void ColumnCache::insert(uint64_t owner, uint32_t termId, std::shared_ptr<const PostingColumn> column) {
  if (!column) return;
  const uint64_t bytes = bytesOf(*column);
  if (bytes > shardBudget_) return;
  const Key key{owner, termId};
  Shard& shard = shardOf(key);
  // Columns leave the cache outside the lock: freeing one can take a while.
  std::vector<std::shared_ptr<const PostingColumn>> evicted;
  {
    std::lock_guard lock(shard.mutex);
    const bool present = shard.index.count(key) != 0;
    // With kAdmitEvery at 4, full-shard inserts that see the counter at 0, 4, 8 and so on get in,
    // and those that see 1 to 3 are turned away.
    if (!present && shard.bytes + bytes > shardBudget_ && shard.wouldEvict++ % kAdmitEvery != 0) return;
    if (const auto it = shard.index.find(key); it != shard.index.end()) {
      shard.bytes -= it->second->bytes;
      evicted.push_back(std::move(it->second->column));
      shard.order.erase(it->second);
      shard.index.erase(it);
    }
    shard.order.push_front(Entry{key, std::move(column), bytes});
    shard.index.emplace(key, shard.order.begin());
    shard.bytes += bytes;
    // The new entry sits at the front and alone fits the share, so this loop stops before it
    // reaches that entry.
    while (shard.bytes > shardBudget_ && !shard.order.empty()) {
      Entry& last = shard.order.back();
      shard.bytes -= last.bytes;
      shard.index.erase(last.key);
      evicted.push_back(std::move(last.column));
      shard.order.pop_back();
    }
  }
}

uint64_t ColumnCache::bytesHeld() const {
  uint64_t total = 0;
  for (const Shard& shard : shards_) {
    std::lock_guard lock(shard.mutex);
    total += shard.bytes;
  }
  return total;
}

}  // namespace velq
