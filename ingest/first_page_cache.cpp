/*
 * Keeps first-page text per path in a map guarded by one mutex, valid only while the file stamp
 * matches; order_ records paths by first insertion and evicts the oldest once over the count.
 */
#include "ingest/first_page_cache.h"

#include <algorithm>
#include <utility>

#include "common/text_util.h"
#include "ingest/item_metadata.h"

namespace velq {

// A count of zero still keeps one entry.
FirstPageCache::FirstPageCache(size_t maxEntries) : maxEntries_(std::max<size_t>(maxEntries, 1)) {}

std::optional<std::string> FirstPageCache::find(const std::string& path, const platform::FileStamp& stamp) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(path);
  // A stale stamp is a miss, but the entry stays until replaced or evicted.
  if (it == entries_.end() || !(it->second.stamp == stamp)) return std::nullopt;
  return it->second.text;
}

void FirstPageCache::keep(const std::string& path, const platform::FileStamp& stamp, std::string text) {
  text.resize(utf8_cut_length(text, kFirstPageAbstractBytes));
  std::lock_guard lock(mutex_);
  auto [it, added] = entries_.try_emplace(path);
  it->second = {stamp, std::move(text)};
  // A replaced path keeps its old place in order_, so it ages from its first keep.
  if (!added) return;
  order_.push_back(path);
  // With maxEntries 1, keeping a second path evicts the first.
  if (order_.size() > maxEntries_) {
    entries_.erase(order_.front());
    order_.pop_front();
  }
}

size_t FirstPageCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace velq
