#pragma once
// The first pages "/init" has read in this run, by PDF path and file stamp.
// A first page does not change with the metadata pushed for its item, and
// reading one may cost a worker minutes: each is read once per run, however
// often the item is pushed, also when it is pushed again after its read
// but before its rows are indexed. A file that changed (another stamp) is
// read anew.
//
// Only what an abstract can take of a page is kept, and only the newest
// entries up to a fixed count; nothing is kept on disk.

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/file_stamp.h"

namespace velq {

class FirstPageCache {
 public:
  // Room for 4096 pages of at most kFirstPageAbstractBytes each: about 4 MB
  // at most, more than the items one library waits to index at once.
  static constexpr size_t kDefaultEntries = 4096;

  explicit FirstPageCache(size_t maxEntries = kDefaultEntries);

  // The text kept for path at that stamp ("" when the page has none).
  std::optional<std::string> find(const std::string& path, const platform::FileStamp& stamp) const;
  // Keeps text, cut to what an abstract takes, in place of what path had;
  // the oldest entry goes when there is no room.
  void keep(const std::string& path, const platform::FileStamp& stamp, std::string text);
  size_t size() const;

 private:
  struct Entry {
    platform::FileStamp stamp;
    std::string text;
  };
  const size_t maxEntries_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;  // by path; guarded by mutex_
  std::deque<std::string> order_;                   // paths of entries_, oldest first; guarded by mutex_
};

}  // namespace velq
