// The entry table of postings left on disk is packed (a few bytes an entry
// instead of sixteen): it must give back exactly the entries it was given,
// whatever their layout in the file, find every term across its block
// boundaries, and read entries that lie past 4 GiB.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/seed_corpus.h"
#include "platform/read_only_file.h"
#include "support/temp_dir.h"
#include "textindex/in_memory_segment.h"
#include "textindex/index_format.h"
#include "textindex/sealed_segment.h"
#include "textindex/segment_records.h"
#include "textindex/stored_postings.h"

namespace {

namespace fs = std::filesystem;
namespace fmt = velq::index_format;
using Entry = velq::StoredPostings::Entry;
using velq::test::TempDir;

// A segment of `terms` terms over `pages` pages: term t is on every page
// whose id is a multiple of (t % 7 + 1), so entries differ in size (a few
// bytes to a few hundred) and every term has pages.
std::shared_ptr<SealedSegmentReader> manyTermSegment(uint32_t terms, int32_t pages) {
  InMemorySegmentReader writable;
  for (int32_t page = 0; page < pages; ++page) {
    for (uint32_t t = 0; t < terms; ++t)
      if (page % static_cast<int32_t>(t % 7 + 1) == 0) writable.addPosting(t, page, static_cast<int32_t>(t % 5));
    writable.addPage(page, velq::fuzz::storedPage(page, 1, "page"), 5, velq::fuzz::sampleMeta(page));
  }
  return velq::fuzz::sealWhole(writable);
}

std::shared_ptr<const velq::platform::ReadOnlyFile> anyFile(const TempDir& tmp) {
  velq::test::write_file(tmp / "f", "x");
  return velq::platform::ReadOnlyFile::open((tmp / "f").string());
}

TEST(StoredPostingsTable, AWrittenSegmentsEntriesComeBackExactlyAndSmall) {
  TempDir tmp;
  const auto segment = manyTermSegment(1000, 40);
  SealedSegmentReader::WrittenLayout layout;
  ASSERT_TRUE(segment->write_to_directory((tmp / "seg").string(), &layout));
  ASSERT_EQ(layout.terms.size(), 1000u);
  const velq::StoredPostings stored(velq::platform::ReadOnlyFile::open(fmt::invertedIndexPath((tmp / "seg").string())),
                                    layout.terms, 0, 39);
  EXPECT_EQ(stored.entries(), layout.terms);
  EXPECT_EQ(stored.termCount(), 1000u);
  EXPECT_EQ(stored.maxTermId(), 999);
  // One batch in term order: term ids and starts pack into a few bytes an
  // entry, sizes into none.
  EXPECT_LE(stored.tableBytes(), 4 * layout.terms.size());
  for (uint32_t termId : {0u, 63u, 64u, 65u, 127u, 128u, 500u, 999u}) {
    const auto column = stored.column(termId, false);
    ASSERT_TRUE(column) << termId;
    std::vector<int32_t> want, got;
    ASSERT_TRUE(segment->postings().at(termId).appendPageIds(want));
    ASSERT_TRUE(column->appendPageIds(got));
    EXPECT_EQ(got, want) << termId;
  }
  EXPECT_FALSE(stored.contains(1000));

  // The same segment opened from its folder holds the same table.
  const auto opened = SealedSegmentReader::open_from_directory((tmp / "seg").string(), true);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->termIds(), segment->termIds());
}

// Layouts the table must keep apart: terms with gaps, a term in several
// batches (entries out of file order, sizes no longer derivable), block
// boundaries, a single entry, starts and spans past 4 GiB.
TEST(StoredPostingsTable, EveryLayoutComesBackAsGivenAndEveryTermIsFound) {
  TempDir tmp;
  const uint64_t kPast4G = (uint64_t{1} << 32) + 12345;
  struct Case {
    const char* name;
    std::vector<Entry> entries;
  };
  std::vector<Case> cases;
  {
    // Contiguous, ids with gaps, 3 blocks and a bit.
    std::vector<Entry> e;
    uint64_t at = 7;
    for (uint32_t i = 0; i < 3 * 64 + 5; ++i) {
      const uint32_t size = 30 + (i * 37) % 500;
      e.push_back({at, i * 3 + (i % 2), size});
      at += size;
    }
    cases.push_back({"contiguous", e});
  }
  {
    // Two batches: every third term appears in both, its entries in file
    // order; the second batch lies after the first.
    std::vector<Entry> e;
    uint64_t first = 0, second = 100000;
    for (uint32_t t = 0; t < 200; ++t) {
      e.push_back({first, t, 40});
      first += 40;
      if (t % 3 == 0) {
        e.push_back({second, t, 17 + t});
        second += 17 + t;
      }
    }
    cases.push_back({"several batches", e});
  }
  cases.push_back({"one entry", {{5, 42, 9}}});
  {
    // Contiguous entries straddling 4 GiB, one of them near 4 GiB itself.
    std::vector<Entry> e;
    uint64_t at = (uint64_t{1} << 32) - 3000;
    for (uint32_t t = 0; t < 130; ++t) {
      const uint32_t size = t == 64 ? 0xFFFFFF00u : 100;
      e.push_back({at, t + 1, size});
      at += size;
    }
    cases.push_back({"past 4 GiB", e});
  }
  cases.push_back({"scattered past 4 GiB", {{10, 1, 5}, {kPast4G * 3, 2, 70000}, {kPast4G, 2, 8}, {300, 9, 1}}});

  const auto file = anyFile(tmp);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const velq::StoredPostings stored(file, c.entries, 0, 100);
    EXPECT_EQ(stored.entries(), c.entries);
    std::vector<uint32_t> distinct;
    for (const Entry& e : c.entries)
      if (distinct.empty() || distinct.back() != e.termId) distinct.push_back(e.termId);
    EXPECT_EQ(stored.termIds(), distinct);
    EXPECT_EQ(stored.termCount(), distinct.size());
    EXPECT_EQ(stored.maxTermId(), int64_t{distinct.back()});
    for (uint32_t id = 0; id <= distinct.back() + 1; ++id)
      EXPECT_EQ(stored.contains(id), std::binary_search(distinct.begin(), distinct.end(), id)) << id;
  }
  const velq::StoredPostings empty(file, {}, 0, -1);
  EXPECT_TRUE(empty.entries().empty());
  EXPECT_EQ(empty.maxTermId(), -1);
  EXPECT_FALSE(empty.contains(0));
  EXPECT_EQ(empty.column(0), nullptr);
}

// A postings file with entries beyond 4 GiB (sparse: it takes almost no
// disk): the columns read there are the columns written.
TEST(StoredPostingsTable, ColumnsPast4GiBReadBackWhole) {
  TempDir tmp;
  const auto segment = velq::fuzz::sampleSegment(10, 300);
  std::string first, second;
  ASSERT_TRUE(velq::appendTermEntry(first, 0, segment->postings().at(0)));
  ASSERT_TRUE(velq::appendTermEntry(second, 2, segment->postings().at(2)));
  const uint64_t at = (uint64_t{1} << 32) + 4096 + 3;
  const fs::path path = tmp / "inverted_index";
  {
    std::ofstream out(path, std::ios::binary);
    out.write(first.data(), static_cast<std::streamsize>(first.size()));
    out.seekp(static_cast<std::streamoff>(at));
    out.write(second.data(), static_cast<std::streamsize>(second.size()));
    ASSERT_TRUE(out.flush()) << "cannot write a sparse file past 4 GiB here";
  }
  const auto file = velq::platform::ReadOnlyFile::open(path.string());
  ASSERT_TRUE(file);
  for (const bool keep : {false, true}) {
    const velq::StoredPostings stored(
        file, {{0, 0, static_cast<uint32_t>(first.size())}, {at, 2, static_cast<uint32_t>(second.size())}}, 10, 309);
    for (const uint32_t termId : {0u, 2u}) {
      const auto column = stored.column(termId, keep);
      ASSERT_TRUE(column) << termId;
      std::vector<int32_t> want, got;
      ASSERT_TRUE(segment->postings().at(termId).appendPageIds(want));
      ASSERT_TRUE(column->appendPageIds(got));
      EXPECT_EQ(got, want) << termId;
    }
  }
}

}  // namespace
