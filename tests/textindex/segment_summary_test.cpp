// A segment folder's summary: the bytes (every cut and changed byte is
// refused), and opening with it (the same segment as a full check, only
// while the files are the ones summarised; a changed file is checked in full
// and refused with the same line).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "fuzz/seed_corpus.h"
#include "platform/file_stamp.h"
#include "support/temp_dir.h"
#include "textindex/index_format.h"
#include "textindex/sealed_segment.h"
#include "textindex/segment_summary.h"

namespace {

namespace fs = std::filesystem;
namespace fmt = velq::index_format;
using velq::SegmentSummary;
using velq::test::TempDir;

// Fills every field with edge values so the round trip covers them: page ids 0 and INT32_MAX, a
// negative meta id, an INT32_MIN page number, a length of exactly 2^31, a codec 1 page whose raw
// and stored sizes differ, and entry offsets past 32 bits. Each refusal case below moves one of
// these just past what is accepted.
SegmentSummary sampleSummary() {
  SegmentSummary s;
  s.forward = {11, 100000, 1'700'000'000'000'000'001, 1'700'000'000'000'000'002};
  s.inverted = {12, uint64_t{6} << 30, -5, 7};
  // Page fields run pageId, length, metaId, pageNumber, codec, rawSize, storedSize, the order
  // expectSame compares them in. The codec 0 pages keep raw and stored sizes equal (4/4 and 0/0).
  s.pages = {{0, 0, -6, std::numeric_limits<int32_t>::min(), 0, 4, 4},
             {7, uint64_t{1} << 31, 5, 1, 1, 4000, 12},
             {std::numeric_limits<int32_t>::max(), 3, std::numeric_limits<int32_t>::max(), -1, 0, 0, 0}};
  // Repeated terms (an open folder's batches), gaps, an offset past 4 GiB.
  s.entries = {{0, 0, 17}, {40, 0, 9}, {49, 0, 1}, {uint64_t{5} << 30, 3, 100},
               {(uint64_t{5} << 30) + 100, std::numeric_limits<uint32_t>::max(), 70000}};
  return s;
}

// The sizes are asserted first, so a shorter vector stops the helper before it indexes past its
// end.
void expectSame(const SegmentSummary& a, const SegmentSummary& b) {
  EXPECT_EQ(a.forward, b.forward);
  EXPECT_EQ(a.inverted, b.inverted);
  ASSERT_EQ(a.pages.size(), b.pages.size());
  for (size_t i = 0; i < a.pages.size(); ++i) {
    const auto &x = a.pages[i], &y = b.pages[i];
    EXPECT_EQ(std::tie(x.pageId, x.length, x.metaId, x.pageNumber, x.codec, x.rawSize, x.storedSize),
              std::tie(y.pageId, y.length, y.metaId, y.pageNumber, y.codec, y.rawSize, y.storedSize));
  }
  ASSERT_EQ(a.entries.size(), b.entries.size());
  for (size_t i = 0; i < a.entries.size(); ++i)
    EXPECT_EQ(std::tie(a.entries[i].offset, a.entries[i].termId, a.entries[i].size),
              std::tie(b.entries[i].offset, b.entries[i].termId, b.entries[i].size));
}

// A good summary must decode to the same fields. Then every proper prefix, including the empty
// one, must fail to decode. So must one extra trailing byte, and a flip of the lowest or highest
// bit of any byte.
TEST(SegmentSummaryBytes, RoundTripAndEveryCutOrChangedByteIsRefused) {
  const SegmentSummary summary = sampleSummary();
  const std::string bytes = velq::encodeSegmentSummary(summary);
  const auto decoded = velq::decodeSegmentSummary(bytes);
  ASSERT_TRUE(decoded);
  expectSame(*decoded, summary);
  // Each page record takes a 25-byte header, its stored text and 4 more bytes. So the texts start
  // at 25, then 25 + (25+4+4) = 58, then 58 + (25+12+4) = 99.
  EXPECT_EQ(velq::pageTextOffsets(summary.pages), (std::vector<uint64_t>{25, 25 + 33, 25 + 33 + 41}));

  for (size_t cut = 0; cut < bytes.size(); ++cut)
    EXPECT_FALSE(velq::decodeSegmentSummary(std::string_view(bytes).substr(0, cut))) << cut;
  EXPECT_FALSE(velq::decodeSegmentSummary(bytes + '\0'));
  for (size_t at = 0; at < bytes.size(); ++at)
    for (uint8_t mask : {0x01, 0x80}) {
      std::string changed = bytes;
      changed[at] = static_cast<char>(changed[at] ^ mask);
      EXPECT_FALSE(velq::decodeSegmentSummary(changed)) << at;
    }
}

// Each case changes one field of an otherwise valid summary. Encoding still yields bytes, so the
// refusal has to come from decoding them.
TEST(SegmentSummaryBytes, RecordsBreakingTheFilesRulesAreRefused) {
  struct Case {
    const char* what;
    void (*change)(SegmentSummary&);
  };
  // Each limit is one step past the sample. Length 2^31 passes but 2^31+1 does not. The three page
  // records need 33+41+29 = 103 bytes, so a forward size of 102 is one byte short. The last entry
  // ends at 5 GiB + 100 + 70000, so an inverted size of 5 GiB + 70099 is one short. Swapping the
  // last two entries puts term 2^32-1 before term 3, while the repeated term 0 at the start is
  // allowed.
  const Case cases[] = {
      {"unknown codec", [](SegmentSummary& s) { s.pages[0].codec = 2; }},
      {"raw page whose sizes differ", [](SegmentSummary& s) { s.pages[0].rawSize = 5; }},
      {"length beyond int32 positions", [](SegmentSummary& s) { s.pages[1].length = (uint64_t{1} << 31) + 1; }},
      {"text beyond forward_index", [](SegmentSummary& s) { s.forward.size = 33 + 41 + 28; }},
      {"entry beyond inverted_index", [](SegmentSummary& s) { s.inverted.size = (uint64_t{5} << 30) + 70099; }},
      {"entry of no bytes", [](SegmentSummary& s) { s.entries[1].size = 0; }},
      {"term ids going back", [](SegmentSummary& s) { std::swap(s.entries[3], s.entries[4]); }},
  };
  for (const Case& c : cases) {
    SegmentSummary summary = sampleSummary();
    c.change(summary);
    EXPECT_FALSE(velq::decodeSegmentSummary(velq::encodeSegmentSummary(summary))) << c.what;
  }
}

// Everything a search or a merge reads of a segment, as text.
std::string contentOf(const SealedSegmentReader& segment) {
  // Ids are sorted, so the text does not depend on the order collectAllDocIds gives. Terms follow
  // termIds() as returned, and each posting is written as page id / count of positions.
  std::string out;
  std::vector<int32_t> ids;
  segment.collectAllDocIds(ids);
  std::sort(ids.begin(), ids.end());
  for (int32_t id : ids) {
    const Document* page = segment.getDocument(id);
    out += "page " + std::to_string(id) + " meta " + std::to_string(page->id) + " number " +
           std::to_string(page->pageNumber) + " length " + std::to_string(segment.getDocLength(id)) +
           " text " + getDocText(page) + "\n";
    if (const DocumentMeta* meta = segment.getDocumentMeta(page->id)) out += " title " + meta->title + "\n";
  }
  for (uint32_t termId : segment.termIds()) {
    const auto list = segment.getPostings(termId);
    out += "term " + std::to_string(termId) + ":";
    std::vector<int32_t> positions;
    for (uint64_t i = 0; i < list->pageIds.size(); ++i) {
      list->decodeInto(i, positions);
      out += " " + std::to_string(list->pageIds[i]) + "/" + std::to_string(positions.size());
    }
    out += "\n";
  }
  out += "range " + std::to_string(segment.firstPageId()) + ".." + std::to_string(segment.lastPageId()) +
         " total " + std::to_string(segment.totalLength());
  return out;
}

// Waits (with a deadline) until a change to the file can no longer leave it
// with the stamp it has now.
void waitUntilSettled(const fs::path& file) {
  // Polls the stamp once a millisecond. The ASSERT ends only this helper, so after five seconds
  // the caller goes on with the failure recorded.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!velq::platform::stamp_is_settled(*velq::platform::file_stamp(file.string()))) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Each test starts from a freshly written 20-page segment, whose write leaves the summary file
// beside the segment files.
class SegmentSummaryOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(velq::fuzz::sampleSegment(10, 20)->write_to_directory(dir.string()));
    summary = dir / fmt::kLoadSummaryFile;
  }
  TempDir tmp;
  fs::path dir = tmp / "segment";
  fs::path summary;
};

// For each text mode the summary is set aside, so the second open must check in full and give
// identical content. The kept bytes are then written back, so the next mode again opens from the
// summary.
TEST_F(SegmentSummaryOpen, AWrittenFolderOpensFromItsSummaryAsAFullCheckWouldOpenIt) {
  ASSERT_TRUE(fs::exists(summary));
  for (bool offloaded : {false, true}) {
    const auto fast = SealedSegmentReader::open_from_directory(dir.string(), offloaded);
    ASSERT_TRUE(fast);
    EXPECT_TRUE(fast->openedFromSummary());
    const std::string kept = velq::test::read_file(summary);
    fs::remove(summary);
    const auto checked = SealedSegmentReader::open_from_directory(dir.string(), offloaded);
    ASSERT_TRUE(checked);
    EXPECT_FALSE(checked->openedFromSummary());
    EXPECT_EQ(contentOf(*fast), contentOf(*checked));
    EXPECT_EQ(fast->hasOffloadedPages(), checked->hasOffloadedPages());
    velq::test::write_file(summary, kept);
  }
}

TEST_F(SegmentSummaryOpen, AFullCheckWritesTheSummaryOnlyOnceTheStampsHaveSettled) {
  fs::remove(summary);
  // Both files must be settled first; otherwise the full check would write no summary, and the
  // next assertions would depend on timing.
  waitUntilSettled(dir / fmt::kInvertedIndexFile);
  waitUntilSettled(dir / fmt::kForwardIndexFile);
  ASSERT_FALSE(SealedSegmentReader::open_from_directory(dir.string(), false)->openedFromSummary());
  ASSERT_TRUE(fs::exists(summary));
  EXPECT_TRUE(SealedSegmentReader::open_from_directory(dir.string(), false)->openedFromSummary());

  // Files changed just now: checked, and no summary that a change within
  // the same clock tick could fool.
  fs::remove(summary);
  const std::string bytes = velq::test::read_file(dir / fmt::kInvertedIndexFile);
  // Writing the same bytes back keeps the content valid but gives the file a fresh stamp.
  velq::test::write_file(dir / fmt::kInvertedIndexFile, bytes);
  const auto segment = SealedSegmentReader::open_from_directory(dir.string(), false);
  ASSERT_TRUE(segment);
  EXPECT_FALSE(segment->openedFromSummary());
  // If the stamp is still unsettled now, it was unsettled during the open, so no summary may
  // exist. Once it has settled, the open could have gone either way, so nothing is checked.
  if (!velq::platform::stamp_is_settled(*velq::platform::file_stamp((dir / fmt::kInvertedIndexFile).string())))
    EXPECT_FALSE(fs::exists(summary));
}

TEST_F(SegmentSummaryOpen, AFileChangedAfterTheSummaryIsCheckedInFullAndRefusedAsBefore) {
  // bare gets the same damaged files but no summary, so opening it gives the full check's refusal
  // line.
  const fs::path bare = tmp / "bare";
  // The first page record's id becomes the largest: same size, same inode.
  std::string forward = velq::test::read_file(dir / fmt::kForwardIndexFile);
  forward[0] = forward[1] = forward[2] = '\xFF';
  forward[3] = '\x7F';
  for (const char* name : velq::fuzz::kSegmentFiles)
    if (std::string(name) != fmt::kForwardIndexFile)
      velq::test::write_file(bare / name, velq::test::read_file(dir / name));
  velq::test::write_file(bare / fmt::kForwardIndexFile, forward);
  {
    // Opening with in|out does not truncate, so only the first four bytes are overwritten in
    // place.
    std::ofstream inPlace(dir / fmt::kForwardIndexFile, std::ios::binary | std::ios::in | std::ios::out);
    inPlace.write(forward.data(), 4);
  }
  for (bool offloaded : {false, true}) {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(SealedSegmentReader::open_from_directory(dir.string(), offloaded));
    const std::string withSummary = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(SealedSegmentReader::open_from_directory(bare.string(), offloaded));
    const std::string without = testing::internal::GetCapturedStderr();
    EXPECT_NE(withSummary.find("refused: page ids not ascending"), std::string::npos) << withSummary;
    // Only the text from " refused" on is compared, so whatever each line puts before it may
    // differ between the two folders.
    EXPECT_EQ(withSummary.substr(withSummary.find(" refused")), without.substr(without.find(" refused")));
  }
}

TEST_F(SegmentSummaryOpen, ADamagedOrForeignSummaryIsIgnored) {
  const auto good = SealedSegmentReader::open_from_directory(dir.string(), false);
  const std::string expected = contentOf(*good);
  const std::string bytes = velq::test::read_file(summary);
  // Writes the given content as the summary. The open must then ignore it: same content as a full
  // check, not opened from the summary.
  const auto openIgnoring = [&](const std::string& content) {
    velq::test::write_file(summary, content);
    const auto segment = SealedSegmentReader::open_from_directory(dir.string(), false);
    ASSERT_TRUE(segment);
    EXPECT_EQ(contentOf(*segment), expected);
    EXPECT_FALSE(segment->openedFromSummary());
  };
  // Every seventh prefix, starting with the empty file, gives a torn summary.
  for (size_t cut = 0; cut < bytes.size(); cut += 7) openIgnoring(bytes.substr(0, cut));
  std::string flipped = bytes;
  flipped[bytes.size() / 2] ^= 0x20;
  openIgnoring(flipped);
  // Another folder's summary: the stamps name other files.
  const fs::path other = tmp / "other";
  // The other folder holds the same sample segment, so its summary describes identical content;
  // only its stamps show it belongs elsewhere.
  ASSERT_TRUE(velq::fuzz::sampleSegment(10, 20)->write_to_directory(other.string()));
  openIgnoring(velq::test::read_file(other / fmt::kLoadSummaryFile));
}

}  // namespace
