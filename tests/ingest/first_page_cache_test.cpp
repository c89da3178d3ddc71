// First pages kept for the life of the process: by path and file stamp,
// bounded in entries and in bytes per entry.

#include "ingest/first_page_cache.h"

#include <gtest/gtest.h>

#include <string>

#include "ingest/item_metadata.h"

namespace {

using velq::FirstPageCache;
using velq::platform::FileStamp;

TEST(FirstPageCache, AnotherStampMissesAndTheOldestEntryGoesFirst) {
  FirstPageCache cache(2);
  const FileStamp stamp{1, 100, 5, 5};
  FileStamp changed = stamp;
  changed.changedNs = 6;
  cache.keep("/a.pdf", stamp, "page a");
  EXPECT_EQ(cache.find("/a.pdf", stamp), "page a");
  EXPECT_EQ(cache.find("/a.pdf", changed), std::nullopt) << "a changed file is read anew";

  cache.keep("/a.pdf", changed, "");
  EXPECT_EQ(cache.find("/a.pdf", changed), "") << "a page without text is kept too";
  cache.keep("/b.pdf", stamp, "page b");
  cache.keep("/c.pdf", stamp, "page c");
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_EQ(cache.find("/a.pdf", changed), std::nullopt);
  EXPECT_EQ(cache.find("/c.pdf", stamp), "page c");
}

TEST(FirstPageCache, KeepsOnlyWhatAnAbstractTakesCutAtACharacter) {
  FirstPageCache cache;
  // "é" is two bytes and straddles the abstract's bound.
  const std::string page = std::string(velq::kFirstPageAbstractBytes - 1, 'x') + "\xC3\xA9" + std::string(5000, 'y');
  cache.keep("/long.pdf", {}, page);
  EXPECT_EQ(cache.find("/long.pdf", {}), std::string(velq::kFirstPageAbstractBytes - 1, 'x'));
}

}  // namespace
