// Background sealing, flushing and merging: the choice of merge window, the
// realtime and 32768-page seals, the flusher's disk writes, merges under
// concurrent readers, and stopping the threads.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <thread>

#include "support/temp_dir.h"
#include "index_test_util.h"
#include "textindex/index_format.h"
#include "textindex/merge_window.h"

namespace {

namespace fs = std::filesystem;
namespace fmt = velq::index_format;
using velq::MergeSegmentInfo;
using velq::MergeWindow;
using velq::test::ScopedRealtimeInterval;
using velq::test::PageFeeder;
using velq::test::TempDir;
using velq::test::waitUntil;

// Merges leave at most this many segments (those loaded offloaded aside).
constexpr uint64_t kTrigger = InvertedIndex::kDefaultMergeTrigger;

// Turns page counts into segment infos, each one mergeable.
std::vector<MergeSegmentInfo> segmentsOf(std::vector<uint64_t> pages) {
  std::vector<MergeSegmentInfo> out;
  for (uint64_t n : pages) out.push_back({n, true});
  return out;
}

std::vector<uint64_t> repeated(uint64_t pages, int times) {
  return std::vector<uint64_t>(static_cast<size_t>(times), pages);
}

std::vector<uint64_t> concat(std::vector<uint64_t> a, const std::vector<uint64_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(MergeWindow, ChoosesTheRunWritingTheFewestPagesPerSegmentRemoved) {
  struct Case {
    const char* name;
    std::vector<MergeSegmentInfo> segments;
    uint64_t trigger;
    std::optional<MergeWindow> expected;
  };
  // Offloaded segments (mergeable = false) neither count towards the trigger
  // nor join a run.
  std::vector<MergeSegmentInfo> twoOffloadedFirst = segmentsOf(concat({1, 1}, repeated(10, 33)));
  // The two offloaded 1-page segments stay out of both the count and the runs, leaving 33
  // mergeable segments, one above the trigger of 32.
  twoOffloadedFirst[0].mergeable = twoOffloadedFirst[1].mergeable = false;
  std::vector<MergeSegmentInfo> thirtyTwoBesideOffloaded = segmentsOf(concat({1, 1}, repeated(10, 32)));
  thirtyTwoBesideOffloaded[0].mergeable = thirtyTwoBesideOffloaded[1].mergeable = false;
  // Without the offloaded 1 in the middle, 5 + 5 + 1 + 5 would be cheapest.
  std::vector<MergeSegmentInfo> offloadedInTheMiddle = segmentsOf({5, 5, 1, 5, 100});
  offloadedInTheMiddle[2].mergeable = false;

  // MergeWindow is start, segment count, pages written. The cost of a run is its pages divided by
  // the segments it removes (count - 1); with 19, the run 19+12+6 costs 37/2 = 18.5, which is more
  // than 18/1 for 12+6 alone.
  const Case cases[] = {
      {"equal small segments merge all together", segmentsOf(repeated(10, 9)), 8, MergeWindow{0, 9, 90}},
      {"a run holds at most maxWindow segments", segmentsOf(repeated(10, 33)), 32, MergeWindow{0, 12, 120}},
      {"exactly the trigger: nothing", segmentsOf(repeated(10, 32)), 32, std::nullopt},
      {"a big segment is left out while small ones wait", segmentsOf(concat({1000}, repeated(10, 8))), 8,
       MergeWindow{1, 8, 80}},
      {"a big segment in the middle splits the small ones", segmentsOf({10, 10, 10, 1000, 10, 10}), 5,
       MergeWindow{0, 3, 30}},
      // 17 <= (12 + 6) / 1: writing it with the pair costs less per removal.
      {"a segment no larger than the run's cost joins it", segmentsOf({54, 17, 12, 6}), 2,
       MergeWindow{1, 3, 35}},
      {"one page more and it stays out", segmentsOf({54, 19, 12, 6}), 2, MergeWindow{2, 2, 18}},
      {"a tie keeps the shorter run", segmentsOf({6, 6, 12}), 2, MergeWindow{0, 2, 12}},
      {"a tie keeps the lower start", segmentsOf({5, 5, 100, 5, 5}), 4, MergeWindow{0, 2, 10}},
      {"33 x 300000: cap is total / 8", segmentsOf(repeated(300000, 33)), 32, MergeWindow{0, 4, 1200000}},
      {"pair above the cap", segmentsOf({300000, 300000}), 1, std::nullopt},
      {"offloaded segments are left alone", twoOffloadedFirst, 32, MergeWindow{2, 12, 120}},
      {"offloaded segments do not count", thirtyTwoBesideOffloaded, 32, std::nullopt},
      {"a run never spans an offloaded one", offloadedInTheMiddle, 3, MergeWindow{0, 2, 10}},
      {"empty", {}, 32, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The third argument caps a run at 12 segments. The fourth, with total / 8, bounds its pages:
    // for 33 x 300000, total / 8 is 1237500, which admits four segments but not five.
    EXPECT_EQ(velq::chooseMergeWindow(c.segments, c.trigger, 12, 200000), c.expected);
  }
}

// An index without a flusher, its merge thread paused: the test decides
// every seal and merge.
class QuietIndex : public ::testing::Test {
 protected:
  // Pausing the merge thread at construction means no merge runs until a test steps one or resumes
  // the thread.
  QuietIndex() { index_->pauseMergeThreadForTest(true); }

  // One sealed segment per entry, with that many pages.
  void sealSegments(const std::vector<int>& pages, bool persist = false) {
    // Each entry adds n pages and seals them into a segment of its own; with persist, the seal
    // also writes the segment under the loaded root.
    for (int n : pages) {
      feeder_.addMany(n, 2);
      index_->sealAllForTest(persist);
    }
  }

  // env_ is declared before index_, so the realtime interval of 0 is already in place when the
  // index is built; the third constructor argument of 0 gives the index no flusher.
  ScopedRealtimeInterval env_{0};
  std::unique_ptr<InvertedIndex> index_ = std::make_unique<InvertedIndex>(32768, 32768, 0, 200000);
  PageFeeder feeder_{*index_};
};

TEST_F(QuietIndex, MergeFoldsTheCheapestPairIntoOneSegment) {
  // Neighbours far larger than the pair: joining them would write more pages
  // per segment removed.
  std::vector<int> pages = {100, 5, 7};
  // The segments are 100, 5 and 7 pages, then 100-page segments up to trigger + 1 in all.
  pages.resize(kTrigger + 1, 100);
  sealSegments(pages);
  ASSERT_EQ(index_->sealedSegmentCountForTest(), kTrigger + 1);

  // One step merges the 5 and the 7 into 12 pages at position 1, after the first segment's pages 0
  // to 99, giving the range 100 to 111.
  ASSERT_TRUE(index_->stepMergeForTest());
  const InvertedIndex::IndexView view = index_->getView();
  ASSERT_EQ(view.segments.size(), kTrigger);
  EXPECT_EQ(view.ranges[0], (InvertedIndex::PageRange{0, 99}));
  EXPECT_EQ(view.ranges[1], (InvertedIndex::PageRange{100, 111}));
  // 112 is 100 + 12, plus trigger - 2 more segments of 100 pages each.
  EXPECT_EQ(view.totalPages, static_cast<int32_t>(112 + 100 * (kTrigger - 2)));
  // Exactly the trigger's count of segments: nothing more to merge.
  EXPECT_FALSE(index_->stepMergeForTest());
}

TEST_F(QuietIndex, MergesUnderConcurrentReadersKeepEveryResult) {
  // 44 segments of 20 pages give 880 pages, and "common" matches every one of them.
  sealSegments(std::vector<int>(44, 20));
  const InvertedIndex::IndexView before = index_->getView();
  const std::vector<std::string> terms = {"common", "w3", "pg17", "pg500", "text_w5", "title_paper"};
  std::map<std::string, std::vector<int32_t>> expected;
  for (const std::string& term : terms) expected[term] = velq::test::search(*index_, before, term);
  ASSERT_EQ(expected["common"].size(), 880u);
  ASSERT_EQ(expected["pg17"], std::vector<int32_t>{17});

  std::atomic<bool> stop{false};
  std::atomic<int> mismatches{0};
  std::atomic<int> rounds{0};
  auto reader = [&](int seed) {
    // Each reader walks page ids in steps of 37 modulo 880 from its own seed, checking search
    // results, stored text and metas against the results taken before.
    for (int32_t i = seed; !stop.load(); i = (i + 37) % 880) {
      const InvertedIndex::IndexView view = index_->getView();
      for (const std::string& term : terms)
        if (velq::test::search(*index_, view, term) != expected[term]) ++mismatches;
      if (velq::test::storedText(*index_, i) != velq::test::pageText(i)) ++mismatches;
      const auto meta = index_->getDocumentMeta(i);
      // A page's meta must carry the file key of the even page at or below it.
      if (!meta || meta->fileHash != velq::test::fileKey(i - i % 2)) ++mismatches;
      ++rounds;
    }
  };
  std::vector<std::thread> readers;
  for (int seed = 0; seed < 3; ++seed) readers.emplace_back(reader, seed * 101);

  index_->pauseMergeThreadForTest(false);
  // The wait's result is checked only after the readers are stopped and joined, so a failed wait
  // never leaves threads running.
  const bool merged = waitUntil([&] { return index_->sealedSegmentCountForTest() <= kTrigger; });
  // Requires more than 30 reader rounds, so the readers do real checks and do not just start and
  // stop.
  ASSERT_TRUE(waitUntil([&] { return rounds.load() > 30; }));
  stop = true;
  for (auto& thread : readers) thread.join();

  ASSERT_TRUE(merged);
  EXPECT_EQ(mismatches.load(), 0);
  const InvertedIndex::IndexView after = index_->getView();
  for (const std::string& term : terms) EXPECT_EQ(velq::test::search(*index_, after, term), expected[term]) << term;
  EXPECT_EQ(velq::test::viewPageIds(after), velq::test::viewPageIds(before));
  // A view taken before the merges still reads the segments they replaced.
  EXPECT_EQ(velq::test::search(*index_, before, "common"), expected["common"]);
  std::vector<int32_t> ids;
  // A segment that was replaced still returns its stored text through the old view.
  before.segments[0]->collectAllDocIds(ids);
  EXPECT_EQ(getDocText(before.segments[0]->getDocument(ids.front())), velq::test::pageText(ids.front()));
}

TEST_F(QuietIndex, MergedSegmentGoesToAFreshFolderAndTheOldOnesLeaveAfterTheMetadata) {
  TempDir dir;
  const std::string root = dir.str();
  // load_index returns false on an empty folder, yet the persisted seals below still write under
  // this root.
  EXPECT_FALSE(index_->load_index(root));
  // Two small segments first: the merge takes just them.
  std::vector<int> pages(kTrigger + 1, 40);
  // With two 4-page segments among 40-page ones, the cheapest run is just that pair.
  pages[0] = pages[1] = 4;
  sealSegments(pages, /*persist=*/true);

  fmt::IndexMetadata metadata;
  std::string magic;
  ASSERT_EQ(fmt::readIndexMetadata(root, metadata, magic), fmt::MetadataStatus::kOk);
  const std::vector<uint32_t> before = metadata.segmentIds;

  ASSERT_TRUE(index_->stepMergeForTest());
  ASSERT_EQ(fmt::readIndexMetadata(root, metadata, magic), fmt::MetadataStatus::kOk);
  ASSERT_EQ(metadata.segmentIds.size(), kTrigger);
  const auto merged = static_cast<int32_t>(metadata.segmentIds[0]);
  // The merged segment gets an id that none of the old segments had, so it writes to a folder of
  // its own.
  EXPECT_EQ(std::count(before.begin(), before.end(), metadata.segmentIds[0]), 0);
  EXPECT_TRUE(fs::is_directory(fmt::segmentDir(root, merged)));
  EXPECT_FALSE(fs::exists(fmt::segmentDir(root, static_cast<int32_t>(before[0]))));
  EXPECT_FALSE(fs::exists(fmt::segmentDir(root, static_cast<int32_t>(before[1]))));
  // The other segments keep their order behind the merged one.
  EXPECT_EQ(std::vector<uint32_t>(metadata.segmentIds.begin() + 1, metadata.segmentIds.end()),
            std::vector<uint32_t>(before.begin() + 2, before.end()));

  InvertedIndex reloaded(32768, 32768, 0, 200000);
  // A fresh index loading the root must see the same pages, search results and stored text.
  ASSERT_TRUE(reloaded.load_index(root));
  const InvertedIndex::IndexView view = reloaded.getView();
  EXPECT_EQ(velq::test::viewPageIds(view), velq::test::viewPageIds(index_->getView()));
  EXPECT_EQ(velq::test::search(reloaded, view, "pg5"), std::vector<int32_t>{5});
  EXPECT_EQ(velq::test::storedText(reloaded, 5), velq::test::pageText(5));
}

TEST_F(QuietIndex, AMergeWrittenBetweenTwoWriteIndexCallsLeavesTheOpenFolderInPlace) {
  TempDir dir;
  index_->load_index(dir.str());
  // trigger + 1 two-page segments are persisted, then 3 writable pages are written out before the
  // merge.
  sealSegments(std::vector<int>(kTrigger + 1, 2), /*persist=*/true);
  feeder_.addMany(3);
  ASSERT_TRUE(index_->write_index(dir.str()));
  ASSERT_TRUE(index_->stepMergeForTest());  // writes a fresh segment folder
  feeder_.addMany(2);
  ASSERT_TRUE(index_->write_index(dir.str()));

  InvertedIndex reloaded(32768, 32768, 0, 200000);
  ASSERT_TRUE(reloaded.load_index(dir.str()));
  // The reload must find all 5 writable pages, so the folder of the open pages survived the merge
  // written in between.
  EXPECT_EQ(reloaded.writablePageCountForTest(), 5u);
  reloaded.sealAllForTest();
  // Two pages in each of the trigger + 1 segments, plus the 5 sealed after the reload.
  EXPECT_EQ(velq::test::search(reloaded, reloaded.getView(), "common").size(), 2 * (kTrigger + 1) + 5);
}

TEST_F(QuietIndex, AnOffloadedIndexStillMergesTheSegmentsSealedAfterItsLoad) {
  TempDir dir;
  index_->load_index(dir.str());
  sealSegments({3, 3}, /*persist=*/true);

  InvertedIndex offloaded(32768, 32768, 0, 200000);
  offloaded.pauseMergeThreadForTest(true);
  // With a resident budget of 1, load_index takes the offloaded path, as the captured stdout
  // shows.
  offloaded.setResidentBudgetForTest(1);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(offloaded.load_index(dir.str()));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("loading text/metadata offloaded"),
            std::string::npos);
  EXPECT_EQ(velq::test::storedText(offloaded, 4), velq::test::pageText(4));

  // The feeder starts at page 6, after the six loaded pages.
  PageFeeder feeder{offloaded, 6};
  for (uint64_t i = 0; i < kTrigger + 2; ++i) {
    feeder.add(feeder.next);
    offloaded.sealAllForTest();
  }
  const InvertedIndex::IndexView loaded = offloaded.getView();
  ASSERT_EQ(loaded.segments.size(), kTrigger + 4);
  // Steps until nothing is left to merge; the loaded segments are not mergeable, so no run
  // includes them.
  while (offloaded.stepMergeForTest()) {
  }
  const InvertedIndex::IndexView view = offloaded.getView();
  // The equal segments made in this run merge into one, beside the two
  // loaded ones.
  ASSERT_EQ(view.segments.size(), 3u);
  // The loaded segments are the very same objects, untouched by the merges.
  EXPECT_EQ(view.segments[0], loaded.segments[0]);
  EXPECT_EQ(view.segments[1], loaded.segments[1]);
  EXPECT_EQ(velq::test::search(offloaded, view, "common").size(), 6 + kTrigger + 2);
}

TEST(IndexBackground, RealtimeSealMakesPagesSearchableWithinTheInterval) {
  ScopedRealtimeInterval env(50);
  // A realtime interval of 50 ms with a flush interval of 600000, so within the test only the
  // realtime seal can make the pages visible.
  InvertedIndex index(32768, 32768, 600000, 200000);
  ASSERT_EQ(index.realtimeIntervalMsForTest(), 50);
  PageFeeder feeder{index};
  feeder.addMany(10);
  EXPECT_EQ(index.getView().totalPages, 0);  // not before a seal

  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(waitUntil([&] { return index.getView().totalPages == 10; }));
  // The pages must become searchable in well under two seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  const InvertedIndex::IndexView view = index.getView();
  EXPECT_EQ(velq::test::search(index, view, "pg7"), std::vector<int32_t>{7});
}

TEST(IndexBackground, ThePage32768SealWritesOneSegmentToDisk) {
  ScopedRealtimeInterval env(0);
  TempDir dir;
  InvertedIndex index;
  EXPECT_FALSE(index.load_index(dir.str()));
  DocumentMeta meta = velq::test::metaOf(1);
  Document page;
  page.id = 1;
  page.text = "short page";
  // The same page and meta are added each time: the count of pages, not their content, brings on
  // the seal.
  for (int i = 0; i < 32767; ++i) index.addDocument(page, meta);
  EXPECT_EQ(index.sealedSegmentCountForTest(), 0u);
  EXPECT_EQ(index.getView().totalPages, 0);

  index.addDocument(page, meta);
  EXPECT_EQ(index.sealedSegmentCountForTest(), 1u);
  EXPECT_EQ(index.writablePageCountForTest(), 0u);
  EXPECT_EQ(index.getView().totalPages, 32768);
  // The 32768 sealed pages are durable at once: segment 0 is in the metadata, nextPageId is 32768,
  // and the segment metadata file matches its encoding.
  EXPECT_EQ(index.durablePageLimit(), 32768);
  fmt::IndexMetadata metadata;
  std::string magic;
  ASSERT_EQ(fmt::readIndexMetadata(dir.str(), metadata, magic), fmt::MetadataStatus::kOk);
  EXPECT_EQ(metadata.segmentIds, std::vector<uint32_t>{0});
  EXPECT_EQ(metadata.nextPageId, 32768);
  EXPECT_EQ(velq::test::read_file(fmt::segmentMetadataPath(fmt::segmentDir(dir.str(), 0))),
            fmt::encodeSegmentMetadata(32768));
}

TEST(IndexBackground, FlusherSealsAndWritesEverythingAtItsInterval) {
  ScopedRealtimeInterval env(0);
  TempDir dir;
  {
    // A flush interval of 40, with no explicit write anywhere in this block.
    InvertedIndex index(32768, 32768, 40, 200000);
    index.load_index(dir.str());
    PageFeeder feeder{index};
    feeder.addMany(25, 5);
    // The flusher must seal and write the 25 pages by itself, making them both durable and
    // visible.
    ASSERT_TRUE(waitUntil([&] { return index.durablePageLimit() == 25; }));
    EXPECT_EQ(index.getView().totalPages, 25);
    feeder.addMany(5);
    ASSERT_TRUE(waitUntil([&] { return index.durablePageLimit() == 30; }));
  }
  // The first index is destroyed at the end of the block before this one loads the folder, which
  // must show all 30 pages and 10 distinct files.
  InvertedIndex reloaded(32768, 32768, 0, 200000);
  ASSERT_TRUE(reloaded.load_index(dir.str()));
  const InvertedIndex::IndexView view = reloaded.getView();
  EXPECT_EQ(view.totalPages, 30);
  EXPECT_EQ(velq::test::search(reloaded, view, "pg29"), std::vector<int32_t>{29});
  EXPECT_EQ(reloaded.getUniqueFileCount(), 10);
}

// A failure inside a flush or a merge is logged and the thread goes on: the
// pages are flushed and the segments merged at a later attempt.
TEST(IndexBackground, AThrowingFlushOrMergeIsLoggedAndRetried) {
  ScopedRealtimeInterval env(0);
  TempDir dir;
  InvertedIndex index(32768, 32768, 20, 200000);
  index.pauseMergeThreadForTest(true);
  index.load_index(dir.str());
  PageFeeder feeder{index};
  testing::internal::CaptureStderr();
  // The next three background steps throw; the flusher must still make all 10 pages durable, and
  // the log must hold its error line.
  index.injectBackgroundFailuresForTest(3);
  feeder.addMany(10);
  ASSERT_TRUE(waitUntil([&] { return index.durablePageLimit() == 10; }));
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[Index] ERROR: flusher step failed: injected failure; retried\n"),
            std::string::npos) << log;

  index.stop_background_threads();  // the merge thread stops too: start another index
  InvertedIndex merging(32768, 32768, 0, 200000);
  merging.pauseMergeThreadForTest(true);
  PageFeeder mergeFeeder{merging};
  for (uint64_t i = 0; i < kTrigger + 2; ++i) {
    mergeFeeder.add(mergeFeeder.next);
    merging.sealAllForTest();
  }
  testing::internal::CaptureStderr();
  // Two injected merge failures, then the thread resumes: it must still bring the segment count
  // down to the trigger.
  merging.injectBackgroundFailuresForTest(2);
  merging.pauseMergeThreadForTest(false);
  ASSERT_TRUE(waitUntil([&] { return merging.sealedSegmentCountForTest() <= kTrigger; }));
  log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[Index] ERROR: merge failed: injected failure; retried\n"), std::string::npos)
      << log;
  EXPECT_EQ(velq::test::search(merging, merging.getView(), "common").size(), kTrigger + 2);
}

TEST(IndexBackground, AfterStoppingThreadsPagesWaitForAnExplicitWrite) {
  // An interval of 1 would seal almost at once if the threads were running; with them stopped, the
  // pages stay writable.
  ScopedRealtimeInterval env(1);
  TempDir dir;
  InvertedIndex index(32768, 32768, 20, 200000);
  index.load_index(dir.str());
  index.stop_background_threads();
  index.stop_background_threads();  // harmless
  PageFeeder feeder{index};
  feeder.addMany(3);
  ASSERT_TRUE(index.write_index(dir.str()));
  // Written, not sealed: still invisible to readers.
  EXPECT_EQ(index.getView().totalPages, 0);
  EXPECT_EQ(index.writablePageCountForTest(), 3u);

  InvertedIndex reloaded(32768, 32768, 0, 200000);
  ASSERT_TRUE(reloaded.load_index(dir.str()));
  // write_index stored the writable pages, and on reload they come back as writable and need a
  // seal before they can be searched.
  EXPECT_EQ(reloaded.writablePageCountForTest(), 3u);
  reloaded.sealAllForTest();
  EXPECT_EQ(velq::test::storedText(reloaded, 2), velq::test::pageText(2));
}

}  // namespace
