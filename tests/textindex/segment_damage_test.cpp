// Loading damaged segment folders: every file cut at every byte, every byte
// flipped, and complete records that break an invariant. A load must never
// read out of bounds (ASan), must keep what came before a torn tail, and must
// refuse a segment whose complete records cannot be right. Each case runs
// through every way of loading: postings in memory or left on disk, text in
// memory or offloaded; all of them must agree.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fuzz/seed_corpus.h"
#include "support/temp_dir.h"
#include "tests/textindex/byte_builder.h"
#include "textindex/sealed_segment.h"

namespace {

namespace fs = std::filesystem;
using velq::test::Bytes;
using velq::test::TempDir;
using Files = std::map<std::string, std::string>;

Files filesOf(const fs::path& dir) {
  Files files;
  for (const char* name : velq::fuzz::kSegmentFiles) files[name] = velq::test::read_file(dir / name);
  return files;
}

void writeFiles(const fs::path& dir, const Files& files) {
  fs::remove_all(dir);
  for (const auto& [name, bytes] : files) velq::test::write_file(dir / name, bytes);
}

// Touches everything a reader could touch, so that ASan sees any bad access.
void readEverything(const SealedSegmentReader& segment) {
  EXPECT_LE(segment.firstPageId(), segment.lastPageId() + 1);
  std::vector<int32_t> ids;
  segment.collectAllDocIds(ids);
  for (int32_t id : ids) {
    const Document* page = segment.getDocument(id);
    ASSERT_NE(page, nullptr);
    (void)getDocText(page);
    if (const DocumentMeta* meta = segment.getDocumentMeta(page->id)) (void)meta->title.size();
  }
  for (uint32_t termId : segment.termIds()) {
    const auto list = segment.getPostings(termId);
    ASSERT_TRUE(list);
    std::vector<int32_t> positions;
    for (uint64_t i = 0; i < list->pageIds.size(); ++i) {
      EXPECT_NE(segment.getDocument(list->pageIds[i]), nullptr);
      list->decodeInto(i, positions);
    }
  }
}

// The ways of loading a folder: text offloaded or not, postings on disk or not.
enum class Way { kInMemory, kOffloaded, kPostingsOnDisk, kAllOnDisk };
constexpr Way kWays[] = {Way::kInMemory, Way::kOffloaded, Way::kPostingsOnDisk, Way::kAllOnDisk};

std::shared_ptr<SealedSegmentReader> load(const fs::path& dir, Way way) {
  switch (way) {
    case Way::kInMemory: return SealedSegmentReader::load_from_directory(dir.string());
    case Way::kOffloaded: return SealedSegmentReader::load_from_directory_offloaded(dir.string());
    case Way::kPostingsOnDisk: return SealedSegmentReader::open_from_directory(dir.string(), false);
    case Way::kAllOnDisk: return SealedSegmentReader::open_from_directory(dir.string(), true);
  }
  return nullptr;
}

std::shared_ptr<SealedSegmentReader> load(const fs::path& dir, bool offloaded) {
  return load(dir, offloaded ? Way::kOffloaded : Way::kInMemory);
}

class SegmentDamage : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(velq::fuzz::sampleSegment(3, 2)->write_to_directory((tmp / "good").string()));
    good = filesOf(tmp / "good");
  }
  TempDir tmp;
  Files good;
};

TEST_F(SegmentDamage, EveryFileCutAtEveryByteLoadsCleanly) {
  const fs::path dir = tmp / "cut";
  for (const char* name : velq::fuzz::kSegmentFiles) {
    const std::string& bytes = good.at(name);
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
      Files files = good;
      files[name] = bytes.substr(0, cut);
      writeFiles(dir, files);
      for (Way way : kWays) {
        SCOPED_TRACE(std::string(name) + " cut at " + std::to_string(cut) + " way " +
                     std::to_string(static_cast<int>(way)));
        const auto segment = load(dir, way);
        if (std::string(name) == "forward_index") {
          // Every term of the sample names the last page, so losing its
          // record leaves postings without a page: the segment is refused.
          EXPECT_EQ(segment, nullptr);
          continue;
        }
        // Elsewhere a cut only drops a torn tail: the segment still loads.
        ASSERT_TRUE(segment);
        readEverything(*segment);
        EXPECT_EQ(segment->pageCount(), 2u);
        if (std::string(name) == "doc_meta") {
          EXPECT_TRUE(segment->metas().empty());  // it held one record
        }
        if (std::string(name) == "inverted_index") {
          EXPECT_TRUE(segment->termIds().empty());  // it held one batch
        }
      }
    }
  }
}

TEST_F(SegmentDamage, FlippedBytesNeverReadOutOfBounds) {
  const fs::path dir = tmp / "flip";
  for (const char* name : velq::fuzz::kSegmentFiles) {
    const std::string& bytes = good.at(name);
    for (size_t at = 0; at < bytes.size(); ++at) {
      for (uint8_t mask : {0x01, 0x80, 0xFF}) {
        Files files = good;
        files[name][at] = static_cast<char>(files[name][at] ^ mask);
        writeFiles(dir, files);
        SCOPED_TRACE(std::string(name) + " byte " + std::to_string(at));
        for (Way way : kWays)
          if (const auto segment = load(dir, way)) readEverything(*segment);
      }
    }
  }
}

TEST_F(SegmentDamage, MissingFilesGiveNoSegment) {
  for (const char* name : velq::fuzz::kSegmentFiles) {
    Files files = good;
    files.erase(name);
    writeFiles(tmp / "missing", files);
    for (Way way : kWays) EXPECT_EQ(load(tmp / "missing", way), nullptr) << name;
  }
}

Bytes pageRecord(int32_t pageId, uint8_t codec = 0, uint32_t rawSize = 1) {
  return Bytes{}.i32(pageId).u64(1).i32(1).u8(codec).u32(rawSize).u32(1).raw("a").i32(1);
}

Bytes plainEntry(uint32_t termId, std::vector<int32_t> ids) {
  Bytes b;
  b.u32(termId).u8(0).u32(static_cast<uint32_t>(ids.size()));
  for (int32_t id : ids) b.i32(id);
  // Every page holds the term once, at position 0.
  const auto n = static_cast<uint32_t>(ids.size());
  b.u32(n).u32(n + 1).u8(0);
  for (uint32_t i = 0; i < n; ++i) b.u8(1);
  b.u32(n);
  for (uint32_t i = 0; i < n; ++i) b.u8(0);
  b.u32(n);
  for (uint32_t i = 0; i < n; ++i) b.u8(0);
  return b;
}

TEST_F(SegmentDamage, InconsistentRecordsAreRefused) {
  const std::string twoPages = pageRecord(1).s + pageRecord(2).s;
  const std::string goodPostings = Bytes{}.u32(1).s + plainEntry(0, {1, 2}).s;
  struct Case {
    const char* what;
    std::string forward;
    std::string inverted;
    bool loads;
  };
  const std::vector<Case> cases = {
      {"consistent", twoPages, goodPostings, true},
      {"descending page ids", pageRecord(2).s + pageRecord(1).s, goodPostings, false},
      {"repeated page id", pageRecord(1).s + pageRecord(1).s, Bytes{}.u32(0).s, false},
      {"negative page id", pageRecord(-1).s, Bytes{}.u32(0).s, false},
      {"unknown codec", pageRecord(1, 7).s, Bytes{}.u32(0).s, false},
      {"raw size differs from stored size", pageRecord(1, 0, 5).s, Bytes{}.u32(0).s, false},
      {"posting names a missing page", twoPages, Bytes{}.u32(1).s + plainEntry(0, {1, 9}).s, false},
      {"posting ids not ascending", twoPages, Bytes{}.u32(1).s + plainEntry(0, {2, 1}).s, false},
      {"compressed flag 2", twoPages,
       Bytes{}.u32(1).u32(0).u8(2).u32(0).u32(0).u32(0).u32(0).u32(0).s, false},
      {"later batch goes back in page ids", twoPages,
       Bytes{}.u32(1).s + plainEntry(0, {2}).s + Bytes{}.u32(1).s + plainEntry(0, {1}).s, false},
      {"later batch continues a column", twoPages,
       Bytes{}.u32(1).s + plainEntry(0, {1}).s + Bytes{}.u32(1).s + plainEntry(0, {2}).s, true},
      {"huge counts in a short file are a torn tail", twoPages,
       Bytes{}.u32(0xFFFFFFFF).u32(0).s, true},
  };
  for (const Case& c : cases) {
    Files files = good;
    files["forward_index"] = c.forward;
    files["doc_meta"] = "";
    files["inverted_index"] = c.inverted;
    writeFiles(tmp / "case", files);
    std::string firstMessage;
    for (Way way : kWays) {
      testing::internal::CaptureStderr();
      const auto segment = load(tmp / "case", way);
      const std::string message = testing::internal::GetCapturedStderr();
      EXPECT_EQ(segment != nullptr, c.loads) << c.what;
      // Every way refuses with the same line.
      if (way == Way::kInMemory) firstMessage = message;
      EXPECT_EQ(message, firstMessage) << c.what;
      if (segment) readEverything(*segment);
    }
  }

  // A last page record cut short: the complete ones before it stay.
  {
    Files files = good;
    files["forward_index"] = twoPages + pageRecord(3).s.substr(0, 29);
    files["inverted_index"] = goodPostings;
    writeFiles(tmp / "case", files);
    const auto segment = load(tmp / "case", false);
    ASSERT_TRUE(segment);
    EXPECT_EQ(segment->pageCount(), 2u);
    EXPECT_EQ(segment->lastPageId(), 2);
  }

  // Two batches of one term make one column, in file order.
  Files files = good;
  files["forward_index"] = twoPages;
  files["inverted_index"] = cases[10].inverted;
  writeFiles(tmp / "case", files);
  for (Way way : kWays) {
    const auto segment = load(tmp / "case", way);
    ASSERT_TRUE(segment);
    EXPECT_EQ(segment->getPostings(0)->pageIds, (std::vector<int32_t>{1, 2}));
  }
}

}  // namespace
