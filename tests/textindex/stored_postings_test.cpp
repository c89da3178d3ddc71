// Postings left on disk: segments opened from their folders and segments
// replaced by their written twin read each column when a search asks for it.
// They must give exactly what the in-memory columns give, merge into the same
// bytes, and turn a file cut short or changed after opening into a clear
// error, never a crash or a wrong answer.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string_view>
#include <thread>
#include <string>
#include <vector>

#include "fuzz/seed_corpus.h"
#include "support/temp_dir.h"
#include "tests/textindex/index_test_util.h"
#include "textindex/index_format.h"
#include "textindex/searcher.h"
#include "textindex/segment_records.h"
#include "textindex/sealed_segment.h"
#include "textindex/stored_postings.h"

namespace {

namespace fs = std::filesystem;
namespace fmt = velq::index_format;
using velq::test::ScopedRealtimeInterval;
using velq::test::PageFeeder;
using velq::test::TempDir;

// Returns the decoded positions for the column's i-th stored page. Callers pass an index from 0 to
// pageCount() minus 1, not a page id, as the loops over pageCount() show.
std::vector<int32_t> positionsOf(const PostingColumn& column, uint64_t page) {
  std::vector<int32_t> out;
  column.decodePositions(page, out);
  return out;
}

// Two columns count as the same only if they match on page ids, term frequencies, page count and
// every page's positions. The page counts are asserted before the position loop, so a shorter
// column is never indexed past its end. An ASSERT here ends only this helper, not the calling
// test.
void expectSameColumn(const PostingColumn& a, const PostingColumn& b, uint32_t termId) {
  std::vector<int32_t> idsA, idsB;
  ASSERT_TRUE(a.appendPageIds(idsA));
  ASSERT_TRUE(b.appendPageIds(idsB));
  EXPECT_EQ(idsA, idsB) << termId;
  EXPECT_EQ(a.termFrequencies, b.termFrequencies) << termId;
  ASSERT_EQ(a.pageCount(), b.pageCount());
  for (uint64_t i = 0; i < a.pageCount(); ++i)
    EXPECT_EQ(positionsOf(a, i), positionsOf(b, i)) << termId << " page " << i;
}

// Whole file contents as a string, so that written segments can be compared byte for byte.
std::string fileBytes(const fs::path& path) { return velq::test::read_file(path); }

// Both columns of a segment with many pages: compressed and plain ones.
std::shared_ptr<SealedSegmentReader> writtenSample(const fs::path& dir) {
  // The sample's pages carry ids 10 through 309. The twin test's loop and the 10 and 309 given to
  // the table rely on this range.
  const auto segment = velq::fuzz::sampleSegment(10, 300);
  // EXPECT rather than ASSERT because the helper returns a value. A failed write still hands back
  // the segment, and the later open of the folder then fails.
  EXPECT_TRUE(segment->write_to_directory(dir.string()));
  return segment;
}

// Each pass opens the folder twice over, once with page text in memory and once with it on disk.
// Either way the postings map must stay empty, because columns are only read when looked up.
TEST(StoredPostings, ColumnsReadOnDemandEqualTheColumnsInMemory) {
  TempDir tmp;
  const auto inMemory = writtenSample(tmp / "seg");
  for (bool textOnDisk : {false, true}) {
    const auto opened = SealedSegmentReader::open_from_directory((tmp / "seg").string(), textOnDisk);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->postingsOnDisk());
    EXPECT_TRUE(opened->postings().empty());
    EXPECT_EQ(opened->termIds(), inMemory->termIds());
    EXPECT_EQ(opened->maxTermId(), inMemory->maxTermId());
    // 999 is not one of the sample's terms, so the lookup yields null rather than an error.
    EXPECT_EQ(opened->findColumn(999), nullptr);
    bool sawCompressed = false;
    for (uint32_t termId : inMemory->termIds()) {
      // The default lookup is the search read checked just below; the second lookup passes false
      // for the merge's pass.
      const auto column = opened->findColumn(termId);
      ASSERT_TRUE(column);
      expectSameColumn(*column, inMemory->postings().at(termId), termId);
      // A search's read decodes the whole entry in one pass into plain ids.
      EXPECT_FALSE(column->compressed) << termId;
      // A merge's pass keeps the stored blocks, which it writes again.
      const auto passed = opened->findColumn(termId, false);
      ASSERT_TRUE(passed);
      EXPECT_EQ(passed->compressed, inMemory->postings().at(termId).compressed) << termId;
      sawCompressed = sawCompressed || passed->compressed;
      expectSameColumn(*passed, inMemory->postings().at(termId), termId);
      EXPECT_EQ(opened->getPostings(termId)->pageIds, inMemory->getPostings(termId)->pageIds);
    }
    // This guards the compressed branch: with no compressed column in the sample, the equality on
    // the compressed flag would check nothing.
    EXPECT_TRUE(sawCompressed);
    // Written again, it gives the same bytes.
    const fs::path again = tmp / ("again" + std::to_string(textOnDisk));
    ASSERT_TRUE(opened->write_to_directory(again.string()));
    for (const char* name : velq::fuzz::kSegmentFiles)
      EXPECT_EQ(fileBytes(again / name), fileBytes(tmp / "seg" / name)) << name;
  }
}

// The layout that write_to_directory fills is what writtenTwin uses to find each column in the
// written files.
TEST(StoredPostings, WrittenTwinServesTheSamePagesFromItsFolder) {
  TempDir tmp;
  const auto segment = velq::fuzz::sampleSegment(10, 300);
  SealedSegmentReader::WrittenLayout layout;
  ASSERT_TRUE(segment->write_to_directory((tmp / "seg").string(), &layout));
  const auto twin = segment->writtenTwin((tmp / "seg").string(), layout);
  ASSERT_TRUE(twin);
  EXPECT_TRUE(twin->postingsOnDisk());
  EXPECT_EQ(twin->firstPageId(), segment->firstPageId());
  EXPECT_EQ(twin->lastPageId(), segment->lastPageId());
  EXPECT_EQ(twin->totalLength(), segment->totalLength());
  // Every page id of the sample, 10 through 309, must have a document, text and length equal to
  // the in-memory segment's.
  for (int32_t pageId = 10; pageId < 310; ++pageId) {
    ASSERT_NE(twin->getDocument(pageId), nullptr);
    EXPECT_EQ(getDocText(twin->getDocument(pageId)), getDocText(segment->getDocument(pageId)));
    EXPECT_EQ(twin->getDocLength(pageId), segment->getDocLength(pageId));
  }
  for (uint32_t termId : segment->termIds())
    expectSameColumn(*twin->findColumn(termId), segment->postings().at(termId), termId);

  // The folder removed (a merge replaced it): what the twin reads stays
  // readable through the descriptors it holds.
  fs::remove_all(tmp / "seg");
  // 309 is the last page, read after the folder is gone.
  EXPECT_EQ(getDocText(twin->getDocument(309)), getDocText(segment->getDocument(309)));
  expectSameColumn(*twin->findColumn(0), segment->postings().at(0), 0);
}

TEST(StoredPostings, FileCutShortOrChangedAfterOpeningIsAClearError) {
  TempDir tmp;
  const auto inMemory = writtenSample(tmp / "seg");
  const fs::path inverted = tmp / "seg" / fmt::kInvertedIndexFile;
  const std::string good = fileBytes(inverted);

  struct Case {
    const char* what;
    std::string bytes;
  };
  // Each case replaces the file after a successful open. An empty file, a half and a file one byte
  // short all end before the last entry.
  std::vector<Case> cases = {{"emptied", ""}, {"cut in half", good.substr(0, good.size() / 2)},
                             {"cut by one byte", good.substr(0, good.size() - 1)}};
  // The first four bytes are kept and the rest zeroed; that prefix is the count at the head of the
  // batch.
  std::string zeroed = good;
  std::fill(zeroed.begin() + 4, zeroed.end(), '\0');
  cases.push_back({"zeroed after the count", zeroed});
  // Dropping three bytes at offset 4 and appending three 0x7f bytes leaves the length unchanged.
  // This damage cannot be caught by comparing sizes alone.
  std::string shifted = good;
  shifted.erase(4, 3);
  shifted.append(3, '\x7f');
  cases.push_back({"shifted by three bytes", shifted});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The intact bytes are restored before each open, so the open itself succeeds and the damage
    // appears only afterwards.
    velq::test::write_file(inverted, good);
    const auto opened = SealedSegmentReader::open_from_directory((tmp / "seg").string(), true);
    ASSERT_TRUE(opened);
    // Rewritten in place: the open descriptor sees the new content.
    {
      // The new bytes overwrite the start of the same file, and resize_file then cuts it to their
      // length. For the emptied case nothing is written and the file is cut to zero.
      std::FILE* f = std::fopen(inverted.c_str(), "r+b");
      ASSERT_NE(f, nullptr);
      std::fwrite(c.bytes.data(), 1, c.bytes.size(), f);
      std::fclose(f);
      fs::resize_file(inverted, c.bytes.size());
    }
    // A term either decodes to a consistent column or throws PostingsReadError. At least one must
    // throw, so damage cannot pass wholly unnoticed.
    int errors = 0;
    for (uint32_t termId : inMemory->termIds()) {
      try {
        const auto column = opened->findColumn(termId);
        // Whatever decodes is a consistent column within the segment.
        ASSERT_TRUE(column);
        EXPECT_TRUE(column->isConsistent());
      } catch (const velq::PostingsReadError& error) {
        ++errors;
        const std::string message = error.what();
        // The message must name the inverted index file's path as well as the stated cause.
        EXPECT_NE(message.find(inverted.string()), std::string::npos) << message;
        EXPECT_NE(message.find("cut short or changed"), std::string::npos) << message;
      }
    }
    EXPECT_GT(errors, 0);
  }
}

// What a pass over every term (column(termId, false)) gives for each term,
// in ascending order: the column's stored form, or the error's text.
std::vector<std::string> passOverEveryTerm(const SealedSegmentReader& segment,
                                           const std::vector<uint32_t>& terms) {
  // A null column gives an empty string. A found one gives its entry as appendTermEntry encodes
  // it, so two passes compare as plain strings, error texts included.
  std::vector<std::string> outcomes;
  for (uint32_t termId : terms) {
    try {
      const auto column = segment.findColumn(termId, false);
      std::string stored;
      if (column) velq::appendTermEntry(stored, termId, *column);
      outcomes.push_back(stored);
    } catch (const velq::PostingsReadError& error) {
      outcomes.push_back(std::string("error: ") + error.what());
    }
  }
  return outcomes;
}

// Each content is written over the file after a good open. A pass without read-ahead is the
// baseline; passes with read-ahead windows must reproduce it exactly.
TEST(StoredPostings, APassReadingAheadGivesTheColumnsAndErrorsOfOneReadPerEntry) {
  TempDir tmp;
  const auto inMemory = writtenSample(tmp / "seg");
  const fs::path inverted = tmp / "seg" / fmt::kInvertedIndexFile;
  const std::string good = fileBytes(inverted);
  const std::vector<uint32_t> terms = inMemory->termIds();

  std::string shifted = good;
  shifted.erase(4, 3);
  shifted.append(3, '\x7f');
  const std::pair<const char*, std::string> contents[] = {
      {"intact", good},
      {"cut in half", good.substr(0, good.size() / 2)},
      {"cut by one byte", good.substr(0, good.size() - 1)},
      {"shifted by three bytes", shifted}};
  for (const auto& [what, bytes] : contents) {
    velq::test::write_file(inverted, good);
    const auto opened = SealedSegmentReader::open_from_directory((tmp / "seg").string(), true);
    ASSERT_TRUE(opened);
    velq::test::write_file(inverted, bytes);
    const std::vector<std::string> alone = passOverEveryTerm(*opened, terms);
    ASSERT_EQ(alone.size(), terms.size());
    const auto errors = std::count_if(alone.begin(), alone.end(),
                                      [](const std::string& outcome) { return outcome.starts_with("error"); });
    // Errors appear exactly when the bytes differ from the written file: none for the intact one,
    // at least one for each damaged one.
    EXPECT_EQ(errors == 0, bytes == good) << what;
    // Windows smaller than one entry, a few entries, and the whole file.
    for (size_t readAhead : {size_t{1}, size_t{200}, size_t{4096}, velq::SequentialReads::kReadAhead}) {
      SCOPED_TRACE(std::string(what) + ", read-ahead " + std::to_string(readAhead));
      // The read-ahead object lives only for the one pass that follows. Its outcomes, errors and
      // their order included, must equal the baseline term for term.
      const velq::SequentialReads reads(readAhead);
      EXPECT_EQ(passOverEveryTerm(*opened, terms), alone);
    }
  }
}

// A small segment keeps this affordable: it reopens the folder once for every byte of the file and
// then reads every term.
TEST(StoredPostings, EveryFlippedByteAfterOpeningGivesAColumnOrAClearError) {
  TempDir tmp;
  const auto inMemory = velq::fuzz::sampleSegment(3, 12);
  ASSERT_TRUE(inMemory->write_to_directory((tmp / "seg").string()));
  const fs::path inverted = tmp / "seg" / fmt::kInvertedIndexFile;
  const std::string good = fileBytes(inverted);
  for (size_t at = 0; at < good.size(); ++at) {
    velq::test::write_file(inverted, good);
    const auto opened = SealedSegmentReader::open_from_directory((tmp / "seg").string(), false);
    ASSERT_TRUE(opened);
    std::string flipped = good;
    // XOR with 0xFF inverts every bit of the one byte at this offset.
    flipped[at] = static_cast<char>(flipped[at] ^ 0xFF);
    velq::test::write_file(inverted, flipped);
    for (uint32_t termId : inMemory->termIds()) {
      try {
        if (const auto column = opened->findColumn(termId)) {
          EXPECT_TRUE(column->isConsistent());
          std::vector<int32_t> ids;
          ASSERT_TRUE(column->appendPageIds(ids));
          // Each decoded page id must name a page the segment holds. Positions are decoded only to
          // show that decoding them neither crashes nor reads out of bounds.
          for (int32_t id : ids) EXPECT_NE(opened->getDocument(id), nullptr) << "byte " << at;
          for (uint64_t i = 0; i < column->pageCount(); ++i) (void)positionsOf(*column, i);
        }
      } catch (const velq::PostingsReadError&) {
      }
    }
  }
}

// Reads one entry as the in-memory load does, from an istream over bytes.
struct FullRead {
  // The verdict, term id, consumed size, page ids and problem text that readTermEntry reports for
  // one entry.
  velq::TermEntryRead verdict;
  uint32_t termId = 0;
  uint64_t size = 0;
  std::vector<int32_t> ids;
  std::string problem;
};
// The budget starts at the number of bytes given, and whatever readTermEntry leaves of it counts
// as unread. For example, 50 bytes with 20 left over gives an entry size of 30. Page ids are taken
// only on kOk.
FullRead fullRead(std::string_view bytes) {
  std::istringstream in{std::string(bytes)};
  FullRead read;
  uint64_t budget = bytes.size();
  PostingColumn column;
  read.verdict = velq::readTermEntry(in, budget, read.termId, column, read.problem);
  read.size = bytes.size() - budget;
  if (read.verdict == velq::TermEntryRead::kOk) {
    EXPECT_TRUE(column.appendPageIds(read.ids));
  }
  return read;
}

// The load's in-place check of an entry (bytes given as far as avail, the
// file going on to the end of bytes) against the full read.
void expectSameVerdict(std::string_view bytes, size_t avail, const std::string& trace) {
  SCOPED_TRACE(trace);
  const FullRead full = fullRead(bytes);
  uint32_t termId = 0;
  uint64_t size = 0;
  std::vector<int32_t> ids;
  std::string problem;
  // checkTermEntry sees only the first avail bytes but is told the file's full length, so it can
  // tell a file that truly ends from bytes not yet read.
  const auto verdict = velq::checkTermEntry(
      {reinterpret_cast<const uint8_t*>(bytes.data()), std::min(avail, bytes.size())}, bytes.size(),
      termId, size, ids, problem);
  // When the full read finds a torn entry, or the entry reaches past avail, and the file goes on
  // beyond avail, kShort is accepted. For example, a 30-byte entry in 50 bytes checked with avail
  // 10 may answer kShort. With avail equal to the length, the file really ends there, and the
  // verdict must match the full read's.
  if (full.verdict == velq::TermEntryRead::kTorn || full.size > avail) {
    // Bytes that stop short of a complete entry only say "read more".
    if (avail < bytes.size() && verdict == velq::TermEntryRead::kShort) return;
  }
  // Verdicts are compared as ints.
  ASSERT_EQ(static_cast<int>(verdict), static_cast<int>(full.verdict));
  EXPECT_EQ(problem, full.problem);
  if (verdict != velq::TermEntryRead::kOk) return;
  EXPECT_EQ(termId, full.termId);
  EXPECT_EQ(size, full.size);
  EXPECT_EQ(ids, full.ids);
}

// The 300-page sample gives compressed columns and the one-page sample plain ones. The final check
// requires that both kinds were exercised.
TEST(StoredPostings, InPlaceEntryCheckGivesTheVerdictsOfTheFullRead) {
  // Many pages give compressed columns, a single page plain ones.
  bool sawCompressed = false, sawPlain = false;
  for (const int32_t pages : {300, 1}) {
    TempDir tmp;
    const auto inMemory = velq::fuzz::sampleSegment(10, pages);
    ASSERT_TRUE(inMemory->write_to_directory((tmp / "seg").string()));
    const std::string file = fileBytes(tmp / "seg" / fmt::kInvertedIndexFile);
    // One batch: a count, then the entries; the first compressed and the
    // first plain one are changed byte by byte, every one is cut everywhere.
    size_t at = 4;
    while (at < file.size()) {
      const std::string_view rest = std::string_view(file).substr(at);
      const FullRead full = fullRead(rest);
      ASSERT_EQ(full.verdict, velq::TermEntryRead::kOk);
      const bool compressed = inMemory->postings().at(full.termId).compressed;
      // Only the first compressed and the first plain entry are flipped byte by byte; every entry
      // is still cut at each length.
      const bool flip = compressed ? !sawCompressed : !sawPlain;
      (compressed ? sawCompressed : sawPlain) = true;
      const std::string term = "term " + std::to_string(full.termId);
      // Each cut from 0 to the full size is tried twice: once as a file that ends there, and once
      // as only that much read with the rest of the file still following.
      for (size_t cut = 0; cut <= full.size; ++cut) {
        expectSameVerdict(rest.substr(0, cut), cut, term + " cut at " + std::to_string(cut));
        expectSameVerdict(rest, cut, term + " read as far as " + std::to_string(cut));
      }
      for (size_t i = 0; flip && i < full.size; ++i)
        for (uint8_t change : {0xFF, 0x01, 0x80}) {
          std::string changed(rest);
          changed[i] = static_cast<char>(changed[i] ^ change);
          expectSameVerdict(changed, changed.size(),
                            term + " byte " + std::to_string(i) + " ^ " + std::to_string(change));
        }
      at += full.size;
    }
  }
  EXPECT_TRUE(sawCompressed && sawPlain);
}

// Each test gets its own temporary folder; env_ is built before dir_ and destroyed after it.
class DiskIndex : public ::testing::Test {
 protected:
  ScopedRealtimeInterval env_{0};
  TempDir dir_;
};

TEST_F(DiskIndex, PersistedAndReloadedSegmentsSearchLikeSegmentsInMemory) {
  InvertedIndex memory(32768, 32768, 0, 200000);
  InvertedIndex disk(32768, 32768, 0, 200000);
  // With merging paused, the three seals stay three segments.
  memory.pauseMergeThreadForTest(true);
  disk.pauseMergeThreadForTest(true);
  // Only the disk index is given a folder. Sealing with true writes its segments there, and each
  // must then hold its postings on disk.
  disk.load_index(dir_.str());
  PageFeeder a{memory}, b{disk};
  for (int segment = 0; segment < 3; ++segment) {
    a.addMany(40, 3);
    b.addMany(40, 3);
    memory.sealAllForTest(false);
    disk.sealAllForTest(true);
  }
  for (const auto& segment : disk.getView().segments)
    EXPECT_TRUE(dynamic_cast<const SealedSegmentReader&>(*segment).postingsOnDisk());

  // A third index loads the folder the disk index wrote, so searches cover written, twin and
  // reloaded segments alike.
  InvertedIndex reloaded(32768, 32768, 0, 200000);
  ASSERT_TRUE(reloaded.load_index(dir_.str()));
  // The queries cover single terms, an implicit AND, OR, a quoted phrase, a field and a term with
  // no pages.
  const std::vector<std::string> queries = {"common", "w3", "pg17", "common w2", "w1 OR w5",
                                            "\"common pg5\"", "title:paper", "nothing"};
  Searcher fromMemory(memory), fromDisk(disk), fromReload(reloaded);
  for (const std::string& query : queries) {
    SCOPED_TRACE(query);
    const auto expected = fromMemory.searchScored(query, 100, 0.0);
    for (Searcher* searcher : {&fromDisk, &fromReload}) {
      const auto got = searcher->searchScored(query, 100, 0.0);
      ASSERT_EQ(got.size(), expected.size());
      for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].pageId, expected[i].pageId);
        // Scores must agree within EXPECT_DOUBLE_EQ's four units in the last place, and ranks
        // exactly.
        EXPECT_DOUBLE_EQ(got[i].score, expected[i].score);
      }
    }
  }
}

TEST_F(DiskIndex, MergeOfSegmentsOnDiskWritesTheBytesOfAnInMemoryMerge) {
  InvertedIndex index(32768, 32768, 0, 200000);
  index.pauseMergeThreadForTest(true);
  index.load_index(dir_.str());
  PageFeeder feeder{index};
  for (int segment = 0; segment < 3; ++segment) {
    // Segments of 50, 80 and 110 pages, so the merged inputs differ in size.
    feeder.addMany(50 + segment * 30, 4);
    index.sealAllForTest(true);
  }
  std::vector<std::shared_ptr<SealedSegmentReader>> window;
  // The view holds const base pointers, so constness is cast away before the downcast that
  // mergeSegments and writeMergedSegment take.
  for (const auto& segment : index.getView().segments)
    window.push_back(std::dynamic_pointer_cast<SealedSegmentReader>(
        std::const_pointer_cast<ISegmentReader>(segment)));
  ASSERT_EQ(window.size(), 3u);

  TempDir out;
  const auto inMemory = index.mergeSegments(window);
  ASSERT_TRUE(inMemory);
  ASSERT_TRUE(inMemory->write_to_directory((out / "expected").string()));
  // Streams the same three segments into the folder for id 7. Its files must equal those of the
  // in-memory merge written to the expected folder.
  const auto streamed = index.writeMergedSegment(window, out.str(), 7);
  ASSERT_TRUE(streamed);
  EXPECT_TRUE(streamed->postingsOnDisk());
  EXPECT_EQ(streamed->segmentId(), 7);
  for (const char* name : velq::fuzz::kSegmentFiles)
    EXPECT_EQ(fileBytes(out / "7" / name), fileBytes(out / "expected" / name)) << name;

  for (uint32_t termId : inMemory->termIds())
    EXPECT_EQ(streamed->getPostings(termId)->pageIds, inMemory->getPostings(termId)->pageIds);
}

TEST_F(DiskIndex, SearchOverAFileCutAfterLoadingFailsWithAClearError) {
  {
    InvertedIndex index(32768, 32768, 0, 200000);
    index.pauseMergeThreadForTest(true);
    index.load_index(dir_.str());
    PageFeeder feeder{index};
    feeder.addMany(60, 3);
    index.sealAllForTest(true);
  }
  InvertedIndex reloaded(32768, 32768, 0, 200000);
  ASSERT_TRUE(reloaded.load_index(dir_.str()));
  Searcher searcher(reloaded);
  // Searching for common reads that column once, before the file is cut.
  ASSERT_EQ(searcher.matchAll("common", 0.0).size(), 60u);

  const auto view = reloaded.getView();
  ASSERT_EQ(view.segments.size(), 1u);
  const int32_t id = dynamic_cast<const SealedSegmentReader&>(*view.segments[0]).segmentId();
  // Eight bytes remain of the segment's inverted index file.
  fs::resize_file(fs::path(fmt::invertedIndexPath(fmt::segmentDir(dir_.str(), id))), 8);
  try {
    // A term not searched yet: its column is not in the column cache.
    searcher.matchAll("w3", 0.0);
    ADD_FAILURE() << "a search over a cut file returned";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("cut short or changed"), std::string::npos)
        << error.what();
  }
  // Page text and the rest of the index still answer.
  EXPECT_EQ(velq::test::storedText(reloaded, 5), velq::test::pageText(5));
}

}  // namespace

namespace {

// Readers search while a writer seals and writes small segments and the
// merge thread streams them together: every search sees each page it can
// see exactly once, with its text, and never a column that fails to read.
TEST_F(DiskIndex, ReadersSearchWhileSegmentsAreWrittenAndMerged) {
  InvertedIndex index(32768, 32768, 0, 200000);
  index.load_index(dir_.str());
  constexpr int kSegments = 45;
  constexpr int kPagesPerSegment = 4;
  // The writer clears writing after its last seal, and the readers loop until then or until one of
  // them fails. The merge thread is not paused here.
  std::atomic<bool> writing{true};
  std::atomic<bool> failed{false};
  std::thread writer([&] {
    PageFeeder feeder{index};
    for (int s = 0; s < kSegments; ++s) {
      feeder.addMany(kPagesPerSegment, 2);
      index.sealAllForTest(true);
    }
    writing.store(false);
  });
  auto reader = [&] {
    Searcher searcher(index);
    size_t seen = 0;
    while (writing.load() && !failed.load()) {
      try {
        const std::vector<int32_t> pages = searcher.matchAll("common", 0.0);
        // adjacent_find with greater_equal finds any pair not strictly rising, so this rejects
        // both disorder and a page seen twice.
        const bool ascending = std::adjacent_find(pages.begin(), pages.end(),
                                                  std::greater_equal<int32_t>()) == pages.end();
        // Pages are only added, so a later search may never see fewer than an earlier one.
        if (!ascending || pages.size() < seen) failed.store(true);
        seen = pages.size();
        if (!pages.empty() &&
            velq::test::storedText(index, pages.back()) != velq::test::pageText(pages.back()))
          failed.store(true);
      } catch (const std::exception& error) {
        // Any exception, a failed column read included, counts as a failure and ends both readers'
        // loops.
        ADD_FAILURE() << error.what();
        failed.store(true);
      }
    }
  };
  std::thread r1(reader), r2(reader);
  writer.join();
  r1.join();
  r2.join();
  EXPECT_FALSE(failed.load());
  // The merge thread gets the segments below its trigger.
  ASSERT_TRUE(velq::test::waitUntil([&] { return index.sealedSegmentCountForTest() <=
                                                  InvertedIndex::kDefaultMergeTrigger; }));
  // Background threads are stopped so that the final counts see a settled set of segments.
  index.stop_background_threads();
  Searcher searcher(index);
  // 45 segments of 4 pages each: 180 pages must match, in memory as well as after a reload from
  // the folder.
  EXPECT_EQ(searcher.matchAll("common", 0.0).size(), size_t{kSegments * kPagesPerSegment});
  InvertedIndex reloaded(32768, 32768, 0, 200000);
  ASSERT_TRUE(reloaded.load_index(dir_.str()));
  Searcher again(reloaded);
  EXPECT_EQ(again.matchAll("common", 0.0).size(), size_t{kSegments * kPagesPerSegment});
}

}  // namespace
