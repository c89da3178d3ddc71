// InvertedIndex: field terms and positions, snapshots seen by readers while
// writers add and seal, lookups by page id, the file-key set.

#include "textindex/index_test_util.h"
#include "textindex/inverted_index.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Document.id is set to the metadata id here. Page ids are assigned by the index, starting at 0.
Document page(int32_t metaId, const std::string& text, int32_t pageNumber = 1) {
  Document d;
  d.id = metaId;
  d.pageNumber = pageNumber;
  d.text = text;
  return d;
}

// fileHash is derived from the id, so each metadata id gets its own file hash.
DocumentMeta meta(int32_t id, const std::string& title = "") {
  DocumentMeta m;
  m.id = id;
  m.fileHash = "file" + std::to_string(id);
  m.title = title;
  return m;
}

std::vector<int32_t> positions(const PostingsList& list, uint64_t index) {
  std::vector<int32_t> out;
  list.decodeInto(index, out);
  return out;
}

// The postings of one term in the view's only segment.
std::shared_ptr<const PostingsList> postingsOf(const InvertedIndex& index,
                                               const InvertedIndex::IndexView& view,
                                               const std::string& term) {
  // Returns null when the term was never interned or nothing is sealed. Only the first segment is
  // consulted, so callers use it with a single-segment view.
  const auto id = index.lookupTerm(term);
  if (!id || view.segments.empty()) return nullptr;
  return view.segments.front()->getPostings(*id);
}

TEST(InvertedIndex, FieldTermsShareOnePositionCounter) {
  InvertedIndex index;
  index.addDocument(page(1, "alpha beta"), meta(1, "beta"));

  // A token's bare term is interned before its field-prefixed form. Ids follow first occurrence:
  // the text tokens come first at positions 0 and 1, and the title's token takes position 2.
  EXPECT_EQ(index.lookupTerm("alpha"), 0u);
  EXPECT_EQ(index.lookupTerm("text_alpha"), 1u);
  EXPECT_EQ(index.lookupTerm("beta"), 2u);
  EXPECT_EQ(index.lookupTerm("text_beta"), 3u);
  EXPECT_EQ(index.lookupTerm("title_beta"), 4u);
  EXPECT_EQ(index.termCount(), 5u);
  EXPECT_FALSE(index.lookupTerm("gamma"));

  // Not searchable before a seal.
  EXPECT_EQ(index.getView().totalPages, 0);
  // Before a seal, the page is not retrievable by its page id either.
  EXPECT_EQ(index.getDocument(0), nullptr);
  index.sealAllForTest();

  const InvertedIndex::IndexView view = index.getView();
  ASSERT_EQ(view.segments.size(), 1u);
  EXPECT_EQ(view.totalPages, 1);
  EXPECT_EQ(view.nextPageId, 1);
  // One page of three tokens (two from the text, one from the title) gives an average length of 3.
  EXPECT_DOUBLE_EQ(view.averagePageLength, 3.0);
  EXPECT_EQ(view.segments[0]->getDocLength(0), 3u);
  EXPECT_EQ(positions(*postingsOf(index, view, "title_beta"), 0), std::vector<int32_t>{2});
  EXPECT_EQ(positions(*postingsOf(index, view, "text_beta"), 0), std::vector<int32_t>{1});
  // The bare term collects the positions of every field, so "beta" holds 1 and 2 with frequency 2.
  EXPECT_EQ(positions(*postingsOf(index, view, "beta"), 0), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(postingsOf(index, view, "beta")->termFrequencies[0], 2);

  const auto stored = index.getDocument(0);
  ASSERT_TRUE(stored);
  // The record's text member is empty, yet getDocText still returns the page text. rawSize is the
  // 10 bytes of "alpha beta".
  EXPECT_TRUE(stored->text.empty());
  EXPECT_EQ(getDocText(stored.get()), "alpha beta");
  EXPECT_EQ(stored->rawSize, 10u);
}

// A page's occurrences reach each column in one piece: a token repeated
// within and across fields must still intern its terms in first-occurrence
// order and keep every position, ascending, under the bare term.
TEST(InvertedIndex, TermsRepeatedAcrossFieldsKeepIdsAndPositions) {
  InvertedIndex index;
  DocumentMeta m = meta(1, "x");
  m.abstract = "x y x";
  index.addDocument(page(1, "y z y y"), m);
  index.addDocument(page(2, "z x"), meta(2));
  index.sealAllForTest();
  const auto view = index.getView();

  struct Expected {
    const char* term;
    uint32_t id;
    std::vector<std::vector<int32_t>> positions;  // per page holding the term
  };
  // Page 1's positions run abstract 0..2, text 3..6, title 7; page 2's text gives 0 and 1. text_x
  // is interned last because it first occurs on page 2.
  const Expected expected[] = {
      {"x", 0, {{0, 2, 7}, {1}}},  {"abstract_x", 1, {{0, 2}}}, {"y", 2, {{1, 3, 5, 6}}},
      {"abstract_y", 3, {{1}}},    {"text_y", 4, {{3, 5, 6}}},  {"z", 5, {{4}, {0}}},
      {"text_z", 6, {{4}, {0}}},   {"title_x", 7, {{7}}},       {"text_x", 8, {{1}}},
  };
  EXPECT_EQ(index.termCount(), std::size(expected));
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.term);
    EXPECT_EQ(index.lookupTerm(e.term), e.id);
    const auto list = postingsOf(index, view, e.term);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->pageIds.size(), e.positions.size());
    for (size_t i = 0; i < e.positions.size(); ++i) {
      EXPECT_EQ(positions(*list, i), e.positions[i]);
      EXPECT_EQ(list->termFrequencies[i], e.positions[i].size());
    }
  }
  // 3 abstract, 4 text and 1 title token make 8.
  EXPECT_EQ(view.segments[0]->getDocLength(0), 8u);
}

TEST(InvertedIndex, ListFieldsAreIndexedItemByItem) {
  InvertedIndex index;
  DocumentMeta m = meta(3);
  m.creators = {"Jane Doe", "Li Wei"};
  m.keywords = {"hidden"};  // stored, never indexed
  m.abstract = "summary";
  index.addDocument(page(3, "body"), m);
  index.sealAllForTest();
  const auto view = index.getView();
  // abstract, creators, text: one counter across all of them.
  EXPECT_EQ(positions(*postingsOf(index, view, "abstract_summary"), 0), std::vector<int32_t>{0});
  // Creator items get consecutive positions, "Jane Doe" at 1..2 and "Li Wei" at 3..4, and their
  // tokens are lowercased.
  EXPECT_EQ(positions(*postingsOf(index, view, "creators_jane"), 0), std::vector<int32_t>{1});
  EXPECT_EQ(positions(*postingsOf(index, view, "creators_wei"), 0), std::vector<int32_t>{4});
  EXPECT_EQ(positions(*postingsOf(index, view, "text_body"), 0), std::vector<int32_t>{5});
  // Keywords produce neither a bare term nor a prefixed one.
  EXPECT_FALSE(index.lookupTerm("hidden"));
  EXPECT_EQ(view.segments[0]->getDocLength(0), 6u);

  // A page whose fields yield no token still gets an id and a record.
  index.addDocument(page(4, ""), meta(4));
  index.sealAllForTest();
  // The empty page still takes page id 1.
  ASSERT_TRUE(index.getDocument(1));
  EXPECT_EQ(index.getView().totalPages, 2);
}

TEST(InvertedIndex, LookupsOutOfRangeUnsealedAndAcrossPartialSeals) {
  InvertedIndex index;
  index.addDocument(page(1, "one", 1), meta(1, "first file"));
  index.addDocument(page(1, "two", 2), meta(1, "first file"));
  // Another file arriving with the same metadata id does not replace it.
  index.addDocument(page(1, "three", 3), meta(1, "impostor"));
  // Only the first two pages, with page ids 0 and 1, are sealed here.
  index.sealForTest(2);

  // Negative ids, the unsealed page 2 and ids past the end all give null, for both the record and
  // its metadata.
  for (int32_t id : {-1, 2, 3, 1000, INT32_MIN, INT32_MAX}) {
    EXPECT_EQ(index.getDocument(id), nullptr) << id;
    EXPECT_EQ(index.getDocumentMeta(id), nullptr) << id;
  }
  ASSERT_TRUE(index.getDocumentMeta(1));
  EXPECT_EQ(index.getDocumentMeta(1)->title, "first file");

  // The third page was left behind by a partial seal: its file's meta stayed
  // with it and goes with it into its own segment.
  index.sealAllForTest();
  // The remaining page forms a second segment instead of joining the first.
  EXPECT_EQ(index.getView().segments.size(), 2u);
  const auto third = index.getDocumentMeta(2);
  ASSERT_TRUE(third);
  // The third page carries the metadata that its id first arrived with, not the later "impostor"
  // title.
  EXPECT_EQ(third->title, "first file");
  EXPECT_EQ(index.getDocument(2)->pageNumber, 3);
}

TEST(InvertedIndex, RecordsOutliveTheIndexThatHandedThemOut) {
  auto index = std::make_unique<InvertedIndex>();
  index->addDocument(page(9, std::string(500, 'q') + " tail"), meta(9, "kept"));
  index->sealAllForTest();
  const std::shared_ptr<const Document> doc = index->getDocument(0);
  const std::shared_ptr<const DocumentMeta> m = index->getDocumentMeta(0);
  const InvertedIndex::IndexView view = index->getView();
  // Destroying the index must not invalidate the shared pointers and view taken from it.
  index.reset();
  ASSERT_TRUE(doc && m);
  // 500 'q' bytes plus a space and "tail" make 505.
  EXPECT_EQ(getDocText(doc.get()).size(), 505u);
  EXPECT_EQ(m->title, "kept");
  EXPECT_EQ(view.segments[0]->getDocLength(0), 3u);  // two text tokens and the title
}

TEST(InvertedIndex, SealsAdvanceTheOpenSegmentIdAndIgnoreEmptyCalls) {
  InvertedIndex index;
  // Seals with nothing pending, or with a count of 0, create no segment and leave the open segment
  // id at 0.
  index.sealAllForTest();
  index.sealForTest(0);
  EXPECT_EQ(index.sealedSegmentCountForTest(), 0u);
  EXPECT_EQ(index.openSegmentIdForTest(), 0);
  for (int i = 0; i < 3; ++i) {
    index.addDocument(page(i, "w"), meta(i));
    // Each pass adds one page and seals it, so every page gets its own segment.
    index.sealForTest(100);
  }
  EXPECT_EQ(index.sealedSegmentCountForTest(), 3u);
  EXPECT_EQ(index.openSegmentIdForTest(), 3);
  EXPECT_EQ(index.writablePageCountForTest(), 0u);
  const auto view = index.getView();
  ASSERT_EQ(view.ranges.size(), 3u);
  // The third segment spans only page 2.
  EXPECT_EQ(view.ranges[2], (InvertedIndex::PageRange{2, 2}));
  EXPECT_EQ(view.findSegment(1), 1);
  // Page 3 does not exist, since the next page id is 3, so no segment holds it.
  EXPECT_EQ(view.findSegment(3), -1);
}

TEST(InvertedIndex, FileKeysAreClaimedOnce) {
  InvertedIndex index;
  EXPECT_TRUE(index.claimFileKey("abc"));
  EXPECT_FALSE(index.claimFileKey("abc"));
  EXPECT_TRUE(index.claimFileKey("zotero:KEY1"));
  EXPECT_EQ(index.getUniqueFileCount(), 2);
  // containsFileKey_locked expects its caller to hold g_indexed_docs_mutex.
  std::lock_guard lock(g_indexed_docs_mutex);
  EXPECT_TRUE(index.containsFileKey_locked("abc"));
  EXPECT_FALSE(index.containsFileKey_locked("other"));
}

TEST(InvertedIndex, RealtimeIntervalFromTheEnvironment) {
  struct Case {
    const char* value;
    int32_t expected;
  };
  // Unset, empty, non-numeric or out-of-range values fall back to 5000. Leading space, a plus sign
  // and a trailing suffix are accepted. Negative values in range become 0.
  const Case cases[] = {{nullptr, 5000},     {"-3", 0},           {"abc", 5000},
                        {"  +42ms", 42},     {"0", 0},            {"", 5000},
                        {"2147483647", 2147483647}, {"2147483648", 5000},
                        {"-2147483648", 0}, {"-99999999999", 5000}, {"- 5", 5000}};
  for (const Case& c : cases)
    EXPECT_EQ(velq::parseRealtimeIntervalMs(c.value), c.expected) << (c.value ? c.value : "unset");

  // A new index takes the engine's interval; a negative one means off.
  {
    velq::test::ScopedRealtimeInterval off(-3);
    EXPECT_EQ(InvertedIndex().realtimeIntervalMsForTest(), 0);
  }
  {
    velq::test::ScopedRealtimeInterval every(250);
    EXPECT_EQ(InvertedIndex().realtimeIntervalMsForTest(), 250);
  }
  // Once the scoped overrides end, a new index again takes the default of 5000.
  EXPECT_EQ(InvertedIndex().realtimeIntervalMsForTest(), 5000);
}

// Writers add files of three pages while a sealer seals arbitrary prefixes
// and readers check every snapshot they take: consistent totals, disjoint
// ascending ranges, every page readable with its own file's meta, and a
// next page id that never goes back.
TEST(InvertedIndex, ReadersSeeConsistentSnapshotsWhileWritersAdd) {
  InvertedIndex index;
  constexpr int kWriters = 2;
  constexpr int kFilesPerWriter = 60;
  std::atomic<int> writersDone{0};
  std::atomic<bool> failed{false};

  auto writer = [&](int w) {
    for (int f = 0; f < kFilesPerWriter; ++f) {
      // Metadata ids are disjoint between the writers: writer 1 uses 1000 and up.
      const int32_t metaId = w * 1000 + f;
      for (int p = 1; p <= 3; ++p)
        index.addDocument(page(metaId, "file" + std::to_string(metaId) + " words here", p),
                          meta(metaId, "title" + std::to_string(metaId)));
    }
    writersDone.fetch_add(1);
  };
  auto sealer = [&] {
    uint64_t count = 1;
    while (writersDone.load() < kWriters) {
      index.sealForTest(count);
      // The seal count cycles 1, 2, ..., 7, 1, ..., so seals cut through the middle of files as
      // well as at their ends.
      count = count % 7 + 1;
      std::this_thread::yield();
    }
  };
  auto reader = [&] {
    int32_t lastNext = 0;
    while (writersDone.load() < kWriters && !failed.load()) {
      const InvertedIndex::IndexView view = index.getView();
      int64_t pages = 0;
      int32_t previousLast = -1;
      // The next page id may never move backwards between snapshots, and each segment must have
      // exactly one range.
      bool ok = view.nextPageId >= lastNext && view.segments.size() == view.ranges.size();
      lastNext = view.nextPageId;
      for (size_t i = 0; ok && i < view.segments.size(); ++i) {
        const auto [first, last] = view.ranges[i];
        // Ranges must ascend without overlapping and stay below nextPageId.
        ok = first > previousLast && first <= last && last < view.nextPageId;
        previousLast = last;
        std::vector<int32_t> ids;
        view.segments[i]->collectAllDocIds(ids);
        pages += static_cast<int64_t>(ids.size());
        for (int32_t id : ids) {
          const auto doc = index.getDocument(id);
          const auto m = index.getDocumentMeta(id);
          ok = ok && doc && m && m->id == doc->id &&
               m->title == "title" + std::to_string(doc->id) &&
               getDocText(doc.get()).rfind("file" + std::to_string(doc->id) + " ", 0) == 0;
        }
      }
      // The pages listed by all the segments must add up to the view's total.
      ok = ok && pages == view.totalPages;
      if (!ok) failed.store(true);
    }
  };

  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) threads.emplace_back(writer, w);
  threads.emplace_back(sealer);
  threads.emplace_back(reader);
  threads.emplace_back(reader);
  for (auto& t : threads) t.join();
  EXPECT_FALSE(failed.load());

  index.sealAllForTest();
  const auto view = index.getView();
  EXPECT_EQ(view.totalPages, kWriters * kFilesPerWriter * 3);
  // Page ids are dense from 0, so the next id equals the page count, 360.
  EXPECT_EQ(view.nextPageId, view.totalPages);
  // Every term's postings across segments cover each page that holds it.
  const auto words = index.lookupTerm("text_word");
  ASSERT_TRUE(words);
  uint64_t withWords = 0;
  for (const auto& segment : view.segments)
    if (const auto list = segment->getPostings(*words)) withWords += list->pageIds.size();
  // Each page is in exactly one segment, so summing over segments counts it once.
  EXPECT_EQ(withWords, static_cast<uint64_t>(view.totalPages));
}

}  // namespace
