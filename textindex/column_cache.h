#pragma once
// ColumnCache: the process's columns decoded from segment files, kept while
// they fit a byte budget, so that a term searched again is not read and
// decoded again. Least recently used columns go first.
//
// A full shard admits only every kAdmitEvery-th new column: searches that
// cycle through more columns than fit would otherwise push every column out
// before it is read again (least-recently-used keeps nothing of a cycle
// longer than itself); this way a share of them stays and is found again,
// while a column asked for again and again still gets in.
//
// Keys are (owner, term id), owner being a number a StoredPostings takes once
// (nextOwner) and never shares; a column is immutable once cached. Entries of
// an owner that is gone are never asked for again and leave with age.
//
// Threads: every member may be called from any number of threads; the cache
// is split into shards, each behind its own mutex (a leaf lock).

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "textindex/posting_column.h"

namespace velq {

class ColumnCache {
 public:
  static constexpr uint64_t kDefaultBudget = uint64_t{256} << 20;  // 256 MiB
  static constexpr uint64_t kAdmitEvery = 4;

  explicit ColumnCache(uint64_t budgetBytes = kDefaultBudget);

  // The process-wide cache.
  static ColumnCache& shared();
  static uint64_t nextOwner();

  // The cached column, or null.
  std::shared_ptr<const PostingColumn> find(uint64_t owner, uint32_t termId);
  // Caches column (replacing one under the same key) unless it alone takes
  // more than a shard's budget, or it is new and its shard is full and not
  // admitting (see the top of this file).
  void insert(uint64_t owner, uint32_t termId, std::shared_ptr<const PostingColumn> column);

  // Bytes a decoded column holds (its vectors' contents and a fixed part).
  static uint64_t bytesOf(const PostingColumn& column);
  uint64_t bytesHeld() const;

 private:
  static constexpr size_t kShards = 16;
  struct Key {
    uint64_t owner;
    uint32_t termId;
    bool operator==(const Key& other) const { return owner == other.owner && termId == other.termId; }
  };
  struct KeyHash {
    size_t operator()(const Key& key) const {
      return std::hash<uint64_t>()(key.owner * 0x9E3779B97F4A7C15ull ^ key.termId);
    }
  };
  struct Entry {
    Key key;
    std::shared_ptr<const PostingColumn> column;
    uint64_t bytes;
  };
  struct Shard {
    mutable std::mutex mutex;  // guards the rest of the shard
    std::list<Entry> order;    // most recently used first
    std::unordered_map<Key, std::list<Entry>::iterator, KeyHash> index;
    uint64_t bytes = 0;
    uint64_t wouldEvict = 0;  // inserts that found the shard full
  };
  Shard& shardOf(const Key& key) { return shards_[KeyHash()(key) % kShards]; }

  uint64_t shardBudget_;
  std::vector<Shard> shards_;
};

}  // namespace velq
