// Loading and writing an index directory: the version marker, the open
// folder of write_index, what a load rebuilds (file keys, counters, ids),
// the term dictionary's torn tails, failed writes, and the budget setting.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>

#include "index_test_util.h"
#include "support/temp_dir.h"
#include "textindex/global_indexes.h"
#include "textindex/index_format.h"
#include "textindex/metadata_ids.h"
#include "textindex/term_dictionary.h"

namespace {

namespace fs = std::filesystem;
namespace fmt = velq::index_format;
using velq::test::ScopedRealtimeInterval;
using velq::test::PageFeeder;
using velq::test::read_file;
using velq::test::TempDir;
using velq::test::write_file;

uint64_t fileSize(const std::string& path) { return fs::file_size(path); }

fmt::IndexMetadata readMetadata(const std::string& dir) {
  fmt::IndexMetadata metadata;
  std::string magic;
  EXPECT_EQ(fmt::readIndexMetadata(dir, metadata, magic), fmt::MetadataStatus::kOk);
  return metadata;
}

// An index without background threads at work: no flusher, merges paused.
std::unique_ptr<InvertedIndex> quietIndex(uint64_t bufferedPageLimit = 32768) {
  auto index = std::make_unique<InvertedIndex>(bufferedPageLimit, bufferedPageLimit, 0, 200000);
  index->pauseMergeThreadForTest(true);
  return index;
}

class IndexPersistence : public ::testing::Test {
 protected:
  std::string root() const { return dir_.str(); }
  std::string openFolder() const { return fmt::segmentDir(root(), static_cast<int32_t>(readMetadata(root()).openSegmentId)); }

  ScopedRealtimeInterval env_{0};
  TempDir dir_;
};

TEST_F(IndexPersistence, LoadingAMissingDirectoryCreatesItAndLeavesTheIndexEmpty) {
  const std::string missing = root() + "/a/b";
  auto index = quietIndex();
  EXPECT_FALSE(index->load_index(missing));
  EXPECT_TRUE(fs::is_directory(missing));
  EXPECT_EQ(index->getView().totalPages, 0);

  // A fresh index written without pages: the 35-byte metadata, no term_dict.
  ASSERT_TRUE(index->write_index(missing));
  EXPECT_EQ(fileSize(fmt::indexMetadataPath(missing)), 35u);
  EXPECT_FALSE(fs::exists(fmt::termDictPath(missing)));
}

TEST_F(IndexPersistence, WriteIndexAppendsOnlyNewPagesAndALoadBringsThemBack) {
  auto index = quietIndex();
  index->load_index(root());
  PageFeeder feeder{*index};
  feeder.addMany(10, 2);
  ASSERT_TRUE(index->write_index(root()));
  const std::string open = openFolder();
  const uint64_t tenPages = fileSize(fmt::forwardIndexPath(open));
  EXPECT_EQ(read_file(fmt::segmentMetadataPath(open)), fmt::encodeSegmentMetadata(10));

  ASSERT_TRUE(index->write_index(root()));  // nothing new
  EXPECT_EQ(fileSize(fmt::forwardIndexPath(open)), tenPages);
  const uint64_t postingsBefore = fileSize(fmt::invertedIndexPath(open));

  feeder.addMany(5);
  ASSERT_TRUE(index->write_index(root()));
  EXPECT_EQ(openFolder(), open);
  EXPECT_EQ(read_file(fmt::segmentMetadataPath(open)), fmt::encodeSegmentMetadata(15));
  EXPECT_GT(fileSize(fmt::forwardIndexPath(open)), tenPages);
  EXPECT_GT(fileSize(fmt::invertedIndexPath(open)), postingsBefore);
  EXPECT_EQ(index->getView().totalPages, 0);  // written, not sealed
  EXPECT_EQ(index->durablePageLimit(), 15);

  auto reloaded = quietIndex();
  ASSERT_TRUE(reloaded->load_index(root()));
  EXPECT_EQ(reloaded->writablePageCountForTest(), 15u);
  EXPECT_EQ(reloaded->getUniqueFileCount(), 10);
  reloaded->sealAllForTest();
  const InvertedIndex::IndexView view = reloaded->getView();
  EXPECT_EQ(velq::test::search(*reloaded, view, "common").size(), 15u);
  EXPECT_EQ(velq::test::search(*reloaded, view, "pg12"), std::vector<int32_t>{12});
  EXPECT_EQ(velq::test::storedText(*reloaded, 12), velq::test::pageText(12));
}

TEST_F(IndexPersistence, WritingToTheOwnDirectoryNeedsALoadThatAdoptedIt) {
  auto unloaded = quietIndex();
  PageFeeder{*unloaded}.addMany(3);
  EXPECT_FALSE(unloaded->write_index_to_own_directory());
  EXPECT_TRUE(fs::is_empty(root())) << "an index that was never loaded has no folder to write";

  auto index = quietIndex();
  index->load_index(root());  // missing: adopted as a fresh index
  PageFeeder{*index}.addMany(4);
  ASSERT_TRUE(index->write_index_to_own_directory());
  EXPECT_EQ(index->durablePageLimit(), 4);
  auto reloaded = quietIndex();
  ASSERT_TRUE(reloaded->load_index(root()));
  EXPECT_EQ(reloaded->writablePageCountForTest(), 4u);
}

TEST_F(IndexPersistence, PagesOfAnUnfinishedAppendAreDroppedAtLoad) {
  std::string countAfterThree;
  {
    auto index = quietIndex();
    index->load_index(root());
    PageFeeder feeder{*index};
    feeder.addMany(3);
    ASSERT_TRUE(index->write_index(root()));
    countAfterThree = read_file(fmt::segmentMetadataPath(openFolder()));
    feeder.addMany(2);
    ASSERT_TRUE(index->write_index(root()));
  }
  // As if killed after the records and postings but before the count.
  write_file(fmt::segmentMetadataPath(openFolder()), countAfterThree);

  auto index = quietIndex();
  ASSERT_TRUE(index->load_index(root()));
  EXPECT_EQ(index->writablePageCountForTest(), 3u);
  index->sealAllForTest();
  const InvertedIndex::IndexView view = index->getView();
  EXPECT_EQ(velq::test::search(*index, view, "common"), (std::vector<int32_t>{0, 1, 2}));
  EXPECT_TRUE(velq::test::search(*index, view, "pg4").empty());
  EXPECT_EQ(view.nextPageId, 5);  // the dropped ids are not handed out again
}

TEST_F(IndexPersistence, AfterARestartTheOpenPagesMoveToAFreshFolder) {
  {
    auto index = quietIndex();
    index->load_index(root());
    PageFeeder{*index}.addMany(4);
    ASSERT_TRUE(index->write_index(root()));
  }
  const std::string firstOpen = openFolder();
  {
    auto index = quietIndex();
    ASSERT_TRUE(index->load_index(root()));
    PageFeeder{*index, 4}.addMany(2);
    ASSERT_TRUE(index->write_index(root()));
  }
  // The folder a previous run wrote is never appended to; it goes once the
  // new one is named.
  EXPECT_NE(openFolder(), firstOpen);
  EXPECT_FALSE(fs::exists(firstOpen));
  auto index = quietIndex();
  ASSERT_TRUE(index->load_index(root()));
  EXPECT_EQ(index->writablePageCountForTest(), 6u);
}

TEST_F(IndexPersistence, APartialSealKeepsTheOpenFolderUntilItsPagesAreElsewhere) {
  {
    auto index = quietIndex();
    index->load_index(root());
    PageFeeder{*index}.addMany(10);
    ASSERT_TRUE(index->write_index(root()));
  }
  {
    // Buffered-page limit 8: the next page seals pages 0-7 and writes them;
    // 8 and 9 stay behind, on disk only in the open folder.
    auto index = quietIndex(8);
    ASSERT_TRUE(index->load_index(root()));
    PageFeeder{*index, 10}.add(10);
    ASSERT_EQ(index->sealedSegmentCountForTest(), 1u);
    ASSERT_EQ(index->writablePageCountForTest(), 3u);
    EXPECT_EQ(index->durablePageLimit(), 10);
  }  // killed: nothing more written
  auto index = quietIndex();
  ASSERT_TRUE(index->load_index(root()));
  EXPECT_EQ(index->writablePageCountForTest(), 2u);
  index->sealAllForTest();
  const InvertedIndex::IndexView view = index->getView();
  EXPECT_EQ(velq::test::viewPageIds(view), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(velq::test::storedText(*index, 9), velq::test::pageText(9));
}

TEST_F(IndexPersistence, NoSegmentIsWrittenIntoTheFolderTheMetadataNamesAsOpen) {
  auto index = quietIndex();
  index->load_index(root());
  ASSERT_TRUE(index->write_index(root()));  // names an open folder not made yet
  PageFeeder feeder{*index};
  for (int i = 0; i < 3; ++i) {
    const uint32_t namedOpen = readMetadata(root()).openSegmentId;
    feeder.addMany(2);
    index->sealAllForTest(true);
    // A kill in the middle of that write would leave a cut segment where a
    // load looks for open pages.
    const std::vector<uint32_t> ids = readMetadata(root()).segmentIds;
    EXPECT_EQ(std::count(ids.begin(), ids.end(), namedOpen), 0) << "round " << i;
  }
  // The same after a load, which finds no folder under the open id.
  index = quietIndex();
  ASSERT_TRUE(index->load_index(root()));
  const uint32_t namedOpen = readMetadata(root()).openSegmentId;
  ASSERT_FALSE(fs::exists(fmt::segmentDir(root(), static_cast<int32_t>(namedOpen))));
  PageFeeder{*index, 6}.addMany(2);
  index->sealAllForTest(true);
  const std::vector<uint32_t> ids = readMetadata(root()).segmentIds;
  EXPECT_EQ(ids.size(), 4u);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), namedOpen), 0);
}

// The open id never names a listed segment, whatever ids were handed out
// while the open folder held appended pages: a seal's persisted segment and a
// merge's output both take ids above the open folder's.
TEST_F(IndexPersistence, TheOpenIdMovesAboveEveryIdTakenWhileItsFolderHeldPages) {
  auto listedOpen = [this] {
    const fmt::IndexMetadata metadata = readMetadata(root());
    return std::count(metadata.segmentIds.begin(), metadata.segmentIds.end(), metadata.openSegmentId);
  };
  auto index = quietIndex();
  index->load_index(root());
  PageFeeder feeder{*index};
  feeder.addMany(5);
  ASSERT_TRUE(index->write_index(root()));
  ASSERT_EQ(readMetadata(root()).openSegmentId, 0u);
  ASSERT_TRUE(readMetadata(root()).segmentIds.empty());
  index->sealAllForTest(true);
  EXPECT_EQ(readMetadata(root()).segmentIds, std::vector<uint32_t>{1});
  EXPECT_EQ(listedOpen(), 0);
  EXPECT_GT(readMetadata(root()).openSegmentId, 1u);

  // Pages appended to the open folder, then merges and seals hand out ids.
  for (int round = 0; round < 3; ++round) {
    feeder.addMany(4);
    ASSERT_TRUE(index->write_index(root()));
    feeder.addMany(3);
    index->sealForTest(2, true);
    EXPECT_EQ(listedOpen(), 0) << "round " << round;
    index->sealAllForTest(true);
    EXPECT_EQ(listedOpen(), 0) << "round " << round;
  }
  while (index->stepMergeForTest()) EXPECT_EQ(listedOpen(), 0);
  feeder.addMany(2);
  ASSERT_TRUE(index->write_index(root()));
  EXPECT_EQ(listedOpen(), 0);

  index = quietIndex();
  ASSERT_TRUE(index->load_index(root()));
  index->sealAllForTest();
  EXPECT_EQ(velq::test::viewPageIds(index->getView()).size(), static_cast<size_t>(feeder.next));
}

// Metadata written by a release with the fault above names its open folder
// among the listed segments: it loads whole, and the next rewrite moves the
// open id to a fresh one.
TEST_F(IndexPersistence, AnOpenIdListedAsASegmentLoadsAndIsMovedAtTheNextRewrite) {
  {
    auto index = quietIndex();
    index->load_index(root());
    PageFeeder{*index}.addMany(5);
    index->sealAllForTest(true);
  }
  fmt::IndexMetadata metadata = readMetadata(root());
  ASSERT_EQ(metadata.segmentIds.size(), 1u);
  metadata.openSegmentId = metadata.segmentIds.front();
  ASSERT_TRUE(fmt::writeFileDurably(fmt::indexMetadataPath(root()), fmt::encodeIndexMetadata(metadata)));

  auto index = quietIndex();
  ASSERT_TRUE(index->load_index(root()));
  EXPECT_EQ(velq::test::viewPageIds(index->getView()).size(), 5u);
  PageFeeder{*index, 5}.addMany(2);
  ASSERT_TRUE(index->write_index(root()));
  const fmt::IndexMetadata after = readMetadata(root());
  EXPECT_EQ(std::count(after.segmentIds.begin(), after.segmentIds.end(), after.openSegmentId), 0);
  index = quietIndex();
  ASSERT_TRUE(index->load_index(root()));
  index->sealAllForTest();
  EXPECT_EQ(velq::test::viewPageIds(index->getView()).size(), 7u);
}

TEST_F(IndexPersistence, VersionMarkerDecidesBetweenDeletingAndFailingCleanly) {
  struct Case {
    const char* name;
    std::string metadata;
    bool libraryIndex;  // its vector table goes with a foreign index
    bool deleted;
  };
  const std::string ours(fmt::kMagic);
  const Case cases[] = {
      {"other version, library index", "VELQUARIN_TEXT_INDEX_V3" + std::string(12, '\0'), true, true},
      {"other version, private index", "VELQUARIN_TEXT_INDEX_V3" + std::string(12, '\0'), false, true},
      {"any 23 other bytes", std::string(23, 'x'), true, true},
      {"shorter than the marker", ours.substr(0, 22), true, false},
      {"empty", "", true, false},
      {"our marker, cut body", ours + std::string(3, '\0'), true, false},
      {"unreadable", "(a folder)", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir data;
    const std::string indexDir = data.str() + "/standard-text-index";
    const fs::path table = data / "vectors/default/VelquarinGeneral";
    const fs::path outside = data / "outside";
    write_file(table / "table.bin", "vectors");
    write_file(outside / "keep.txt", "keep");
    if (c.metadata == "(a folder)") fs::create_directories(indexDir + "/metadata");
    else write_file(indexDir + "/metadata", c.metadata);
    write_file(indexDir + "/0/forward_index", "pages");
    fs::create_directory_symlink(outside, indexDir + "/link");

    auto index = quietIndex();
    if (c.libraryIndex) index->setVectorTableToClear(table.string());
    testing::internal::CaptureStdout();
    EXPECT_FALSE(index->load_index(indexDir));
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(!fs::exists(indexDir), c.deleted);
    EXPECT_EQ(!fs::exists(table), c.deleted && c.libraryIndex);
    EXPECT_EQ(read_file(outside / "keep.txt"), "keep");
    if (c.deleted) {
      EXPECT_EQ(out, c.metadata.substr(0, 23) + " not match!\n");
    } else {
      const auto metadataNow = [&] {
        return fs::is_directory(indexDir + "/metadata") ? "(a folder)" : read_file(indexDir + "/metadata");
      };
      EXPECT_EQ(metadataNow(), c.metadata);
      // A damaged index is left for repair: this run never writes there.
      PageFeeder{*index}.addMany(2);
      index->sealAllForTest(true);
      EXPECT_FALSE(index->write_index_to_own_directory());
      EXPECT_EQ(metadataNow(), c.metadata);
      EXPECT_FALSE(fs::exists(indexDir + "/1"));
    }
  }
}

TEST_F(IndexPersistence, LoadRebuildsFileKeysAndCountersFromWhatItFinds) {
  {
    auto index = quietIndex();
    index->load_index(root());
    PageFeeder feeder{*index};
    feeder.add(100);
    feeder.add(101);
    index->sealAllForTest(true);
    feeder.add(101, 2);  // the second page of file 101, in another segment
    feeder.add(102);
    index->sealAllForTest(true);
    feeder.add(103);
    index->sealAllForTest(true);
  }
  ASSERT_EQ(readMetadata(root()).segmentIds.size(), 3u);
  // Lose the third segment, and make the stored next page id stale.
  const int32_t third = static_cast<int32_t>(readMetadata(root()).segmentIds[2]);
  fs::remove_all(fmt::segmentDir(root(), third));
  fmt::IndexMetadata metadata = readMetadata(root());
  metadata.nextPageId = 1;
  write_file(fmt::indexMetadataPath(root()), fmt::encodeIndexMetadata(metadata));

  global_docid.store(7);
  auto index = quietIndex();
  PageFeeder{*index}.addMany(3);  // dropped by the load
  index->claimFileKey("stale");
  ASSERT_TRUE(index->load_index(root()));
  const InvertedIndex::IndexView view = index->getView();
  EXPECT_EQ(velq::test::viewPageIds(view), (std::vector<int32_t>{0, 1, 2, 3}));
  EXPECT_EQ(view.nextPageId, 4);  // one more than the highest page found
  EXPECT_EQ(index->getUniqueFileCount(), 3);  // 100, 101 (twice), 102
  EXPECT_EQ(global_docid.load(), 103);
  EXPECT_FALSE(index->claimFileKey(velq::test::fileKey(101)));
  EXPECT_TRUE(index->claimFileKey(velq::test::fileKey(103)));  // its pages are gone
  EXPECT_TRUE(index->claimFileKey("stale"));
}

TEST_F(IndexPersistence, LoadRemovesOnlyUnlistedSegmentFolders) {
  {
    auto index = quietIndex();
    index->load_index(root());
    PageFeeder{*index}.addMany(2);
    index->sealAllForTest(true);
  }
  const TempDir outside;
  write_file(outside / "keep.txt", "keep");
  write_file(root() + "/99/forward_index", "left by a killed merge");
  write_file(root() + "/notanumber/x", "x");
  write_file(root() + "/007/x", "x");
  write_file(fmt::tempPathFor(fmt::indexMetadataPath(root())), "half");
  fs::create_directory_symlink(outside.path(), root() + "/98");

  auto index = quietIndex();
  ASSERT_TRUE(index->load_index(root()));
  EXPECT_EQ(index->getView().totalPages, 2);
  EXPECT_FALSE(fs::exists(root() + "/99"));
  EXPECT_FALSE(fs::exists(fmt::tempPathFor(fmt::indexMetadataPath(root()))));
  EXPECT_TRUE(fs::exists(root() + "/notanumber/x"));
  EXPECT_TRUE(fs::exists(root() + "/007/x"));
  EXPECT_TRUE(fs::is_symlink(root() + "/98"));
  EXPECT_EQ(read_file(outside / "keep.txt"), "keep");
}

TEST_F(IndexPersistence, ATornTermDictionaryTailIsDroppedAndCutBeforeTheNextAppend) {
  {
    auto index = quietIndex();
    index->load_index(root());
    PageFeeder{*index}.addMany(3);
    ASSERT_TRUE(index->write_index(root()));
  }
  const std::string dict = fmt::termDictPath(root());
  auto readDict = [&dict](std::vector<std::string>& terms) {
    std::ifstream in(dict, std::ios::binary);
    velq::TermIdMap ids;
    return velq::readTermDictionary(in, terms, ids);
  };
  std::vector<std::string> before;
  readDict(before);
  {
    // A block of five terms cut short inside its first term.
    const char torn[] = {5, 0, 0, 0, 3, 0, 0, 0, 'a', 'b'};
    std::ofstream tail(dict, std::ios::binary | std::ios::app);
    tail.write(torn, sizeof torn);
  }
  {
    auto index = quietIndex();
    ASSERT_TRUE(index->load_index(root()));
    EXPECT_EQ(index->termCount(), before.size());
    PageFeeder{*index, 3}.add(3);  // new terms: pg3, text_pg3
    ASSERT_TRUE(index->write_index(root()));
  }
  std::vector<std::string> after;
  const velq::TermDictionaryReadResult read = readDict(after);
  EXPECT_FALSE(read.tornTail);
  EXPECT_EQ(read.validBytes, fileSize(dict));
  ASSERT_GT(after.size(), before.size());
  EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()));

  auto index = quietIndex();
  ASSERT_TRUE(index->load_index(root()));
  index->sealAllForTest();
  EXPECT_EQ(velq::test::search(*index, index->getView(), "pg3"), std::vector<int32_t>{3});
  EXPECT_EQ(velq::test::search(*index, index->getView(), "common").size(), 4u);
}

// Holds the size of every file this process writes at `limit` bytes for one
// scope; writes beyond it fail (EFBIG) instead of raising SIGXFSZ.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit lowered = previous_;
    lowered.rlim_cur = limit;
    setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previousHandler_);
  }

 private:
  rlimit previous_{};
  void (*previousHandler_)(int) = nullptr;
};

// Sends standard error into a pipe for one scope (a captured file would
// itself be cut by the file size limit). The lines must fit in the pipe.
class StderrToPipe {
 public:
  StderrToPipe() {
    EXPECT_EQ(::pipe(fds_), 0);
    saved_ = ::dup(2);
    ::dup2(fds_[1], 2);
  }
  ~StderrToPipe() { restore(); }
  std::string text() {
    restore();
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds_[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
    return out;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::cerr.flush();
    ::dup2(saved_, 2);
    ::close(saved_);
    ::close(fds_[1]);
    saved_ = -1;
  }
  int fds_[2] = {-1, -1};
  int saved_ = -1;
};

TEST_F(IndexPersistence, FailedWritesAreRolledBackStayPendingAndAreRetried) {
  auto index = quietIndex();
  index->load_index(root());
  PageFeeder feeder{*index};
  feeder.addMany(4);
  index->sealAllForTest(true);
  const std::string metadataBefore = read_file(fmt::indexMetadataPath(root()));
  const uint64_t dictBefore = fileSize(fmt::termDictPath(root()));

  // The term dictionary fails: its append is cut back, nothing names the
  // segment, and it stays sealed in memory.
  feeder.addMany(200);  // hundreds of new terms
  {
    StderrToPipe errors;
    {
      FileSizeLimit limit(dictBefore + 16);
      index->sealAllForTest(true);
      EXPECT_FALSE(index->write_index(root()));
    }
    EXPECT_NE(errors.text().find("term_dict write failed"), std::string::npos);
  }
  EXPECT_EQ(fileSize(fmt::termDictPath(root())), dictBefore);
  EXPECT_EQ(read_file(fmt::indexMetadataPath(root())), metadataBefore);
  EXPECT_EQ(index->durablePageLimit(), 4);
  EXPECT_EQ(index->getView().totalPages, 204);
  ASSERT_TRUE(index->write_index(root()));
  EXPECT_EQ(index->durablePageLimit(), 204);

  // Now a segment fails: one page whose stored text is far above the limit,
  // made of words the dictionary already holds.
  std::string big;
  std::mt19937 random(5);
  while (big.size() < 600000) big += "pg" + std::to_string(random() % 204) + " ";
  Document page;
  page.id = 204;
  page.text = big;
  index->addDocument(page, velq::test::metaOf(204));
  const std::string metadataMiddle = read_file(fmt::indexMetadataPath(root()));
  {
    StderrToPipe errors;
    {
      FileSizeLimit limit(fileSize(fmt::termDictPath(root())) + 2048);
      index->sealAllForTest(true);
      EXPECT_FALSE(index->write_index(root()));
    }
    EXPECT_NE(errors.text().find("cannot write segment"), std::string::npos);
  }
  EXPECT_EQ(read_file(fmt::indexMetadataPath(root())), metadataMiddle);
  EXPECT_EQ(index->durablePageLimit(), 204);

  ASSERT_TRUE(index->write_index(root()));
  EXPECT_EQ(index->durablePageLimit(), 205);
  auto reloaded = quietIndex();
  ASSERT_TRUE(reloaded->load_index(root()));
  const InvertedIndex::IndexView view = reloaded->getView();
  EXPECT_EQ(velq::test::search(*reloaded, view, "common").size(), 204u);
  EXPECT_EQ(velq::test::search(*reloaded, view, "pg150"), (std::vector<int32_t>{150, 204}));
  EXPECT_EQ(velq::test::storedText(*reloaded, 150), velq::test::pageText(150));
  EXPECT_EQ(velq::test::storedText(*reloaded, 204), big);
}

TEST(IndexSettings, ResidentBudgetParsing) {
  const std::pair<const char*, uint64_t> cases[] = {
      {nullptr, 734003200},
      {"1k", 1024},
      {"1K", 1024},
      {"2G", 2147483648ull},
      {"5m", 5ull << 20},
      {"MB", 734003200},  // no digits
      {"", 734003200},
      {"  12", 12},
      {"12abc", 12},
      {"-5", 734003200},
      {"0", 0},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", 734003200},  // beyond 64 bits
      {"17179869184G", 734003200},          // beyond 64 bits once multiplied
  };
  for (const auto& [value, expected] : cases)
    EXPECT_EQ(velq::parseResidentBudget(value), expected) << (value ? value : "(unset)");
}

TEST(GlobalIndexes, LoadBothAndCountTheirFiles) {
  ScopedRealtimeInterval env(0);
  TempDir data;
  const std::string shared = data.str() + "/standard-text-index";
  const std::string priv = data.str() + "/private-text-index";
  for (const auto& [dir, files] : {std::pair{shared, 5}, std::pair{priv, 2}}) {
    auto index = quietIndex();
    index->load_index(dir);
    PageFeeder{*index}.addMany(files * 2, 2);
    ASSERT_TRUE(index->write_index(dir));
  }
  velq::start_global_indexes(data.str());
  EXPECT_TRUE(load_index(shared, priv));
  EXPECT_EQ(get_total_docs(), 7);

  // Another version in both: the library's vector table goes with its
  // index, the private library's stays.
  const fs::path general = data / "vectors/default/VelquarinGeneral";
  const fs::path privateTable = data / "vectors/default/VelquarinPrivate";
  write_file(general / "t", "v");
  write_file(privateTable / "t", "v");
  write_file(shared + "/metadata", "VELQUARIN_TEXT_INDEX_V9xxxxxxxxxxxx");
  write_file(priv + "/metadata", "VELQUARIN_TEXT_INDEX_V9xxxxxxxxxxxx");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(load_index(shared, priv));
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(fs::exists(shared));
  EXPECT_FALSE(fs::exists(priv));
  EXPECT_FALSE(fs::exists(general));
  EXPECT_TRUE(fs::exists(privateTable / "t"));
}

}  // namespace
