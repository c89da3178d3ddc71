// Seals of the adding thread that are built and written in the background:
// the segments land in page order, on disk and searchable; a write or load
// that comes while one is being built lists it first; a reload finds every
// page; the folder of a seal that was never listed is removed by the next load;
// page text is compressed on whichever path the page leaves by; the files are
// those a seal on the writer's thread writes, and a folder that cannot be
// written leaves the segment whole in memory.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "fuzz/seed_corpus.h"
#include "index_folder_check.h"
#include "index_test_util.h"
#include "support/temp_dir.h"
#include "textindex/background_seal.h"
#include "textindex/index_format.h"
#include "textindex/segment_records.h"
#include "textindex/text_codec.h"

namespace {

namespace fmt = velq::index_format;
using velq::test::PageFeeder;
using velq::test::ScopedRealtimeInterval;
using velq::test::TempDir;

std::vector<int32_t> allIds(int32_t count) {
  std::vector<int32_t> ids(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) ids[static_cast<size_t>(i)] = i;
  return ids;
}

// Every page of 0 .. count - 1 is found by its own word, once, with its text.
void expectEveryPage(const InvertedIndex& index, int32_t count) {
  const InvertedIndex::IndexView view = index.getView();
  EXPECT_EQ(velq::test::viewPageIds(view), allIds(count));
  for (size_t i = 1; i < view.ranges.size(); ++i)
    EXPECT_LT(view.ranges[i - 1].second, view.ranges[i].first) << "ranges overlap or go back";
  for (int32_t id = 0; id < count; id += 7) {
    EXPECT_EQ(velq::test::search(index, view, "pg" + std::to_string(id)), std::vector<int32_t>{id});
    EXPECT_EQ(velq::test::storedText(index, id), velq::test::pageText(id));
  }
}

// An index on dir whose adding thread seals every few pages.
struct SmallSeals {
  explicit SmallSeals(const std::string& dir, int64_t flushIntervalMs = 600000)
      : index(32768, 32768, flushIntervalMs, 200000) {
    index.load_index(dir);
    index.setWritableBytesToWriteForTest(4096);
  }
  ScopedRealtimeInterval realtimeOff{0};
  InvertedIndex index;
};

TEST(BackgroundSeal, SealsOfTheAddingThreadLandInOrderOnDiskAndSurviveAReload) {
  TempDir dir;
  constexpr int32_t kPages = 200;
  {
    SmallSeals small(dir.str());
    small.index.pauseMergeThreadForTest(true);
    PageFeeder feeder{small.index};
    feeder.addMany(kPages, 3);
    // Listing the last background seal; every earlier one was listed by the
    // seal after it.
    const uint64_t segments = small.index.sealedSegmentCountForTest();
    EXPECT_GT(segments, 10u);
    small.index.sealAllForTest(false);
    expectEveryPage(small.index, kPages);

    fmt::IndexMetadata metadata;
    std::string magic;
    ASSERT_EQ(fmt::readIndexMetadata(dir.str(), metadata, magic), fmt::MetadataStatus::kOk);
    ASSERT_EQ(metadata.segmentIds.size(), segments);
    for (uint32_t id : metadata.segmentIds) {
      EXPECT_NE(id, metadata.openSegmentId);
      EXPECT_TRUE(std::filesystem::exists(fmt::segmentMetadataPath(fmt::segmentDir(dir.str(), static_cast<int32_t>(id)))));
    }
    // Merges run over segments written in the background like over others.
    small.index.pauseMergeThreadForTest(false);
    ASSERT_TRUE(velq::test::waitUntil(
        [&] { return small.index.sealedSegmentCountForTest() <= InvertedIndex::kDefaultMergeTrigger; }));
    ASSERT_TRUE(small.index.write_index(dir.str()));
    EXPECT_EQ(small.index.durablePageLimit(), kPages);
    small.index.stop_background_threads();
  }
  InvertedIndex reloaded(32768, 32768, 600000, 200000);
  reloaded.pauseMergeThreadForTest(true);  // the folder check wants it at rest
  ASSERT_TRUE(reloaded.load_index(dir.str()));
  reloaded.sealAllForTest(true);
  expectEveryPage(reloaded, kPages);
  EXPECT_EQ(velq::test::indexFolderViolations(dir.str()), std::vector<std::string>{});
}

TEST(BackgroundSeal, AWriteOrLoadRightAfterTheHandOverListsTheSegmentFirst) {
  TempDir dir;
  {
    SmallSeals small(dir.str());
    small.index.pauseMergeThreadForTest(true);
    PageFeeder feeder{small.index};
    // Each page alone passes the byte limit: every add hands one over and
    // the write comes while it may still be building.
    small.index.setWritableBytesToWriteForTest(1);
    for (int round = 0; round < 5; ++round) {
      feeder.add(round);
      ASSERT_TRUE(small.index.write_index(dir.str()));
      EXPECT_EQ(small.index.durablePageLimit(), round + 1);
      fmt::IndexMetadata metadata;
      std::string magic;
      ASSERT_EQ(fmt::readIndexMetadata(dir.str(), metadata, magic), fmt::MetadataStatus::kOk);
      EXPECT_EQ(metadata.segmentIds.size(), static_cast<size_t>(round + 1));
    }
    feeder.add(5);
    // A load of the same folder lists and writes the sealed page first.
    EXPECT_TRUE(small.index.load_index(dir.str()));
    small.index.sealAllForTest(false);
    expectEveryPage(small.index, 6);
    small.index.stop_background_threads();
  }
  InvertedIndex reloaded(32768, 32768, 600000, 200000);
  reloaded.pauseMergeThreadForTest(true);  // the folder check wants it at rest
  ASSERT_TRUE(reloaded.load_index(dir.str()));
  reloaded.sealAllForTest(true);
  expectEveryPage(reloaded, 6);
}

TEST(BackgroundSeal, AnIndexDroppedWhileASealIsBuiltLeavesOnlyAnUnlistedFolder) {
  TempDir dir;
  {
    // Without a flusher and with merges paused, nothing lists the last seal.
    SmallSeals small(dir.str(), 0);
    small.index.pauseMergeThreadForTest(true);
    PageFeeder feeder{small.index};
    feeder.addMany(30);
    ASSERT_TRUE(small.index.write_index(dir.str()));
    small.index.setWritableBytesToWriteForTest(1);
    feeder.add(1);  // handed over; the index goes before it is listed
  }
  InvertedIndex reloaded(32768, 32768, 600000, 200000);
  reloaded.pauseMergeThreadForTest(true);  // the folder check wants it at rest
  ASSERT_TRUE(reloaded.load_index(dir.str()));
  reloaded.sealAllForTest(true);
  expectEveryPage(reloaded, 30);
  EXPECT_EQ(velq::test::indexFolderViolations(dir.str()), std::vector<std::string>{});
}

}  // namespace

namespace {

uint8_t storedCodec(const Document& page) { return page.offloaded ? page.offloaded->codec : page.codec; }

TEST(BackgroundSeal, PagesAreStoredCompressedWhicheverWayTheyLeaveTheWritableSegment) {
  TempDir dir;
  const auto longText = [](int32_t id) {
    std::string text;
    for (int i = 0; i < 100; ++i) text += "repeated words of page " + std::to_string(id) + " ";
    return text;
  };
  const auto add = [&](InvertedIndex& index, int32_t id) {
    Document page;
    page.id = id;
    page.pageNumber = 1;
    page.text = longText(id);
    index.addDocument(page, velq::test::metaOf(id));
  };
  {
    SmallSeals small(dir.str(), 0);
    small.index.pauseMergeThreadForTest(true);
    small.index.setWritableBytesToWriteForTest(uint64_t{1} << 30);
    for (int32_t id = 0; id < 199; ++id) add(small.index, id);
    small.index.setWritableBytesToWriteForTest(1);
    add(small.index, 199);  // a background seal, its text compressed on several threads
    small.index.setWritableBytesToWriteForTest(uint64_t{1} << 30);
    add(small.index, 200);
    small.index.sealAllForTest(true);  // a seal on the calling thread
    add(small.index, 201);
    ASSERT_TRUE(small.index.write_index(dir.str()));  // the open folder
  }
  InvertedIndex reloaded(32768, 32768, 0, 200000);
  reloaded.pauseMergeThreadForTest(true);
  ASSERT_TRUE(reloaded.load_index(dir.str()));
  reloaded.sealAllForTest(true);
  for (int32_t id = 0; id < 202; ++id) {
    SCOPED_TRACE(id);
    const std::shared_ptr<const Document> page = reloaded.getDocument(id);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(storedCodec(*page), TextCodec::kZstd);
    EXPECT_EQ(getDocText(page.get()), longText(id));
  }
}

}  // namespace

namespace {

using velq::fuzz::sampleMeta;
using velq::fuzz::storedPage;

// The same pages every call: terms spread over pages, files of three pages,
// and a reader's look halfway that moves part of the postings into the
// columns (a term then has a column and a stream).
void feed(InMemorySegmentReader& pages) {
  std::mt19937 rng(7);
  for (int32_t pageId = 0; pageId < 120; ++pageId) {
    for (uint32_t termId = 0; termId < 300; ++termId) {
      if (rng() % 4 != 0) continue;
      std::vector<int32_t> positions;
      int32_t at = static_cast<int32_t>(rng() % 20);
      for (uint32_t n = 1 + rng() % 5; n > 0; --n) {
        positions.push_back(at);
        at += 1 + static_cast<int32_t>(rng() % 40);
      }
      pages.addPagePostings(termId, pageId, positions);
    }
    pages.addPage(pageId, storedPage(pageId / 3, pageId % 3 + 1, "text of page " + std::to_string(pageId)),
                  10 + static_cast<uint64_t>(pageId), sampleMeta(pageId / 3));
    if (pageId == 60) (void)pages.postings();
  }
}

std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string entryBytes(const SealedSegmentReader& segment, uint32_t termId) {
  std::string bytes;
  const std::shared_ptr<const PostingColumn> column = segment.findColumn(termId, false);
  if (column) velq::appendTermEntry(bytes, termId, *column);
  return bytes;
}

TEST(BackgroundSeal, WritesTheSameFilesAsASealOnTheWritersThread) {
  TempDir dir;
  const std::string inBackground = dir.str() + "/background";
  const std::string onWriter = dir.str() + "/writer";
  ASSERT_TRUE(fmt::createDirectories(fmt::segmentDir(inBackground, 1)));

  InMemorySegmentReader reference;
  feed(reference);
  const std::shared_ptr<SealedSegmentReader> want = velq::sealPrefix(reference, reference.pageCount());
  ASSERT_TRUE(want->write_to_directory(fmt::segmentDir(onWriter, 1)));

  auto pages = std::make_shared<InMemorySegmentReader>();
  feed(*pages);
  velq::BackgroundSeal seal;
  seal.start(pages, inBackground, 1);
  const velq::BackgroundSeal::Result result = seal.take();
  ASSERT_FALSE(result.error);
  ASSERT_NE(result.segment, nullptr);
  EXPECT_EQ(result.segmentId, 1);
  for (const auto& path : {fmt::segmentMetadataPath, fmt::forwardIndexPath, fmt::docMetaPath,
                           fmt::invertedIndexPath}) {
    const std::string file = path(fmt::segmentDir(onWriter, 1));
    SCOPED_TRACE(file);
    const std::string bytes = fileBytes(file);
    EXPECT_FALSE(bytes.empty());
    EXPECT_EQ(fileBytes(path(fmt::segmentDir(inBackground, 1))), bytes);
  }
  // The written twin reads what the expanded segment holds.
  EXPECT_EQ(result.segment->documents().size(), 120u);
  for (uint32_t termId = 0; termId < 300; termId += 13)
    EXPECT_EQ(entryBytes(*result.segment, termId), entryBytes(*want, termId)) << termId;
}

TEST(BackgroundSeal, ASegmentWhoseFolderCannotBeWrittenKeepsItsColumnsInMemory) {
  TempDir dir;
  InMemorySegmentReader reference;
  feed(reference);
  const std::shared_ptr<SealedSegmentReader> want = velq::sealPrefix(reference, reference.pageCount());

  // A file where the segment's folder should be.
  ASSERT_TRUE(fmt::createDirectories(dir.str()));
  std::ofstream(fmt::segmentDir(dir.str(), 4)) << "in the way";
  auto pages = std::make_shared<InMemorySegmentReader>();
  feed(*pages);
  velq::BackgroundSeal seal;
  seal.start(pages, dir.str(), 4);
  const velq::BackgroundSeal::Result result = seal.take();
  ASSERT_FALSE(result.error);
  ASSERT_NE(result.segment, nullptr);
  EXPECT_EQ(result.segmentId, -1);  // pending: the next flush writes it
  EXPECT_EQ(result.segment->documents().size(), 120u);
  EXPECT_EQ(result.segment->postings().size(), want->postings().size());
  for (uint32_t termId = 0; termId < 300; ++termId)
    EXPECT_EQ(entryBytes(*result.segment, termId), entryBytes(*want, termId)) << termId;
  EXPECT_EQ(getDocText(result.segment->getDocument(77)), "text of page 77");
}

}  // namespace
