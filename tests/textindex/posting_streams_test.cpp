// The writable segment's term streams: whatever mix of whole pages, single
// occurrences, reads and seals arrives, the columns that come out are byte
// for byte those that appending to the columns directly makes.

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "fuzz/seed_corpus.h"
#include "textindex/in_memory_segment.h"
#include "textindex/posting_streams.h"

namespace {

using velq::fuzz::sampleMeta;
using velq::fuzz::storedPage;

void expectSameColumn(const PostingColumn& got, const PostingColumn& want, uint32_t termId) {
  EXPECT_EQ(got.compressed, want.compressed) << "term " << termId;
  EXPECT_EQ(got.ids, want.ids) << "term " << termId;
  EXPECT_EQ(got.termFrequencies, want.termFrequencies) << "term " << termId;
  EXPECT_EQ(got.offsets, want.offsets) << "term " << termId;
  EXPECT_EQ(got.positionBytes, want.positionBytes) << "term " << termId;
  EXPECT_EQ(got.lastPositions, want.lastPositions) << "term " << termId;
}

void expectSameColumns(const velq::PostingMap& got, const std::map<uint32_t, PostingColumn>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (const auto& [termId, column] : want) {
    const auto it = got.find(termId);
    ASSERT_NE(it, got.end()) << "term " << termId;
    expectSameColumn(it->second, column, termId);
  }
}

// Ascending positions: mostly small steps, now and then a long page or a far
// jump (multi-byte values, records larger than any slice or arena block).
std::vector<int32_t> randomPositions(std::mt19937& rng) {
  const uint32_t shape = rng() % 100;
  size_t count = 1 + rng() % 6;
  if (shape < 3) count = 40000 + rng() % 120000;
  else if (shape < 15) count = 50 + rng() % 400;
  std::vector<int32_t> positions;
  int64_t at = rng() % 50;
  for (size_t i = 0; i < count && at < std::numeric_limits<int32_t>::max(); ++i) {
    positions.push_back(static_cast<int32_t>(at));
    at += 1 + (shape >= 3 && shape < 6 ? rng() % 4000000 : rng() % 300);
  }
  return positions;
}

struct Model {
  InMemorySegmentReader writable;
  std::map<uint32_t, PostingColumn> want;  // the columns appended to directly
  int32_t nextPage = 0;

  void addPage(std::mt19937& rng, uint32_t terms) {
    const int32_t pageId = nextPage;
    nextPage += 1 + static_cast<int32_t>(rng() % 3);  // ids ascend, with gaps
    std::vector<uint32_t> onPage;
    for (uint32_t t = 0; t < terms; ++t)
      if (rng() % 3 == 0) onPage.push_back(t);
    for (uint32_t termId : onPage) {
      if (rng() % 10 == 0) {
        // Occurrence by occurrence: a column that keeps last positions.
        for (int32_t position : randomPositions(rng)) {
          writable.addPosting(termId, pageId, position);
          want[termId].addPosition(pageId, position);
        }
        continue;
      }
      const std::vector<int32_t> positions = randomPositions(rng);
      writable.addPagePostings(termId, pageId, positions);
      want[termId].appendPage(pageId, positions);
      if (rng() % 12 == 0) {
        // The same page again: the column's own rules for a begun page.
        const int32_t more = positions.back() + 1 + static_cast<int32_t>(rng() % 5);
        writable.addPagePostings(termId, pageId, std::vector<int32_t>{more});
        want[termId].appendPage(pageId, std::vector<int32_t>{more});
      }
    }
    writable.endPagePostings();
    writable.addPage(pageId, storedPage(1, 1, "page"), 1, sampleMeta(1));
  }
};

TEST(PostingStreams, ColumnsMatchAppendingToTheColumnsDirectly) {
  for (uint32_t seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    Model model;
    for (int round = 0; round < 6; ++round) {
      const int pages = 10 + static_cast<int>(rng() % 30);
      for (int i = 0; i < pages; ++i) {
        model.addPage(rng, 24);
        // A reader now and then takes the streams into the columns mid-page-run.
        if (rng() % 9 == 0) expectSameColumns(model.writable.postings(), model.want);
      }
      velq::DocumentMap documents;
      velq::MetaMap metas;
      velq::LengthMap lengths;
      velq::PostingMap taken;
      const uint64_t held = model.writable.pageCount();
      if (round % 4 == 2) {
        // Every page, the columns built one by one as a background seal
        // writes them: the same columns, in ascending term id, and the
        // segment keeps its own for a seal whose write failed.
        const std::vector<uint32_t> terms = model.writable.columnTerms();
        model.writable.extractAllPages(documents, metas, lengths);
        EXPECT_EQ(documents.size(), held);
        std::vector<uint32_t> wantTerms;
        for (const auto& [termId, column] : model.want) wantTerms.push_back(termId);
        EXPECT_EQ(terms, wantTerms);
        velq::PostingMap built;
        for (uint32_t termId : terms) model.writable.buildColumn(termId, built[termId]);
        expectSameColumns(built, model.want);
        model.writable.takeAllColumns(taken);
        expectSameColumns(taken, model.want);
        model.want.clear();
        EXPECT_TRUE(model.writable.postings().empty());
        continue;
      }
      if (round % 2 == 0) {
        // Every page: the streams become the taken columns themselves.
        model.writable.extract_prefix(held, documents, metas, lengths, taken);
        expectSameColumns(taken, model.want);
        model.want.clear();
        EXPECT_TRUE(model.writable.postings().empty());
        continue;
      }
      // Some pages: taken and kept columns are the direct columns, cut.
      const uint64_t count = 1 + rng() % held;
      const std::vector<int32_t> ids = model.writable.pageIdsAbove(std::numeric_limits<int32_t>::min());
      const int32_t maxId = ids[count - 1];
      model.writable.extract_prefix(count, documents, metas, lengths, taken);
      std::map<uint32_t, PostingColumn> wantTaken;
      std::map<uint32_t, PostingColumn> wantKept;
      for (auto& [termId, column] : model.want) {
        // A column wholly on one side of the cut moves as it is.
        if (column.ids.front() > maxId) {
          wantKept[termId] = std::move(column);
        } else if (column.ids.back() <= maxId) {
          wantTaken[termId] = std::move(column);
        } else {
          column.sliceRange(std::numeric_limits<int32_t>::min(), maxId, wantTaken[termId]);
          column.sliceRange(maxId + 1, std::numeric_limits<int32_t>::max(), wantKept[termId]);
        }
      }
      expectSameColumns(taken, wantTaken);
      expectSameColumns(model.writable.postings(), wantKept);
      // Later pages extend the kept columns, whose streams start afresh.
      model.want = std::move(wantKept);
    }
    expectSameColumns(model.writable.postings(), model.want);
  }
}

TEST(PostingStreams, TakeIntoAColumnThatKeepsLastPositions) {
  // Pages added whole after single occurrences keep one last position per
  // page, as appendPage does; pages after an appended one drop them all.
  velq::PostingStreams streams;
  PostingColumn column;
  column.addPosition(2, 5);
  column.addPosition(2, 9);
  ASSERT_EQ(column.lastPositions, std::vector<int32_t>{9});
  PostingColumn want = column;

  streams.begin(7, &column);
  const std::vector<std::vector<int32_t>> pages = {{1, 300, 70000}, {4}, {0, 1, 2}};
  int32_t pageId = 3;
  for (const auto& positions : pages) {
    EXPECT_TRUE(streams.tryAppend(7, pageId, positions));
    want.appendPage(pageId, positions);
    ++pageId;
  }
  EXPECT_FALSE(streams.tryAppend(7, pageId - 1, std::vector<int32_t>{50}));  // page begun: the column's
  streams.takeInto(7, column);
  expectSameColumn(column, want, 7);
  EXPECT_EQ(column.lastPositions, (std::vector<int32_t>{9, 70000, 4, 2}));
  EXPECT_TRUE(column.isConsistent());
}

TEST(PostingStreams, ClearedStreamsStartOverAndReuseTheirArena) {
  // Many terms over many pages fill several arena blocks; after clear() the
  // same appends give the same columns, and no term remembers a page.
  velq::PostingStreams streams;
  for (int pass = 0; pass < 2; ++pass) {
    std::map<uint32_t, PostingColumn> want;
    for (uint32_t termId = 0; termId < 20000; ++termId) {
      EXPECT_FALSE(streams.known(termId));
      streams.begin(termId, nullptr);
    }
    for (int32_t pageId = 100; pageId < 160; ++pageId) {
      for (uint32_t termId = static_cast<uint32_t>(pageId) % 3; termId < 20000; termId += 3) {
        const std::vector<int32_t> positions = {static_cast<int32_t>(termId % 7), 1000 + pageId};
        ASSERT_TRUE(streams.tryAppend(termId, pageId, positions));
        want[termId].appendPage(pageId, positions);
      }
    }
    EXPECT_FALSE(streams.empty());
    velq::PostingMap got;
    streams.forEachPending([&](uint32_t termId) { streams.takeInto(termId, got[termId]); });
    EXPECT_TRUE(streams.empty());
    expectSameColumns(got, want);
    for (const auto& [termId, column] : got) {
      // Built once, at the exact size.
      EXPECT_EQ(column.ids.capacity(), column.ids.size()) << termId;
      EXPECT_EQ(column.positionBytes.capacity(), column.positionBytes.size()) << termId;
    }
    streams.clear();
  }
}

}  // namespace
