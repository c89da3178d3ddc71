// The index metadata file, the term dictionary file, durable rewrites and
// confined recursive deletes.

#include "textindex/index_format.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "fuzz/seed_corpus.h"
#include "support/temp_dir.h"
#include "tests/textindex/byte_builder.h"
#include "textindex/term_dictionary.h"

namespace {

namespace fs = std::filesystem;
namespace fmt = velq::index_format;
using velq::test::Bytes;
using velq::test::TempDir;

// Each file name comes from one helper: a segment folder is named by its decimal id under the
// index folder, and a staged copy is the target path with ".tmp" appended.
TEST(IndexFormat, PathsAreMadeInOnePlace) {
  EXPECT_EQ(fmt::indexMetadataPath("/d"), "/d/metadata");
  EXPECT_EQ(fmt::termDictPath("/d"), "/d/term_dict");
  EXPECT_EQ(fmt::segmentDir("/d", 12), "/d/12");
  EXPECT_EQ(fmt::forwardIndexPath("/d/12"), "/d/12/forward_index");
  EXPECT_EQ(fmt::docMetaPath("/d/12"), "/d/12/doc_meta");
  EXPECT_EQ(fmt::invertedIndexPath("/d/12"), "/d/12/inverted_index");
  EXPECT_EQ(fmt::segmentMetadataPath("/d/12"), "/d/12/metadata");
  EXPECT_EQ(fmt::tempPathFor("/d/metadata"), "/d/metadata.tmp");
}

TEST(IndexFormat, MetadataBytesFollowTheLayout) {
  // Layout: the 23-byte magic, the next page id as i32, the id count as u32, the open segment id
  // as u32, then one u32 per listed id. The count comes before the open id even though the struct
  // lists the open id first, so the empty case is 23 + 4 + 4 + 4 = 35 bytes.
  const std::string fresh = fmt::encodeIndexMetadata({0, 0, {}});
  EXPECT_EQ(fresh, Bytes{}.raw("VELQUARIN_TEXT_INDEX_V4").i32(0).u32(0).u32(0).s);
  EXPECT_EQ(fresh.size(), 35u);

  // The unwritten-segment marker is written as the plain value 0xFFFFFFFF; the encoder keeps it in
  // the list rather than dropping it.
  const fmt::IndexMetadata metadata{1234, 9, {0, fmt::kUnwrittenSegmentId, 7}};
  const std::string bytes = fmt::encodeIndexMetadata(metadata);
  EXPECT_EQ(bytes, Bytes{}
                       .raw("VELQUARIN_TEXT_INDEX_V4")
                       .i32(1234)
                       .u32(3)
                       .u32(9)
                       .u32(0)
                       .u32(0xFFFFFFFF)
                       .u32(7)
                       .s);

  fmt::IndexMetadata read;
  std::string magic;
  // Decoding gives back the magic it read along with the fields, so a caller can report which
  // version a folder holds.
  ASSERT_EQ(fmt::decodeIndexMetadata(bytes, read, magic), fmt::MetadataStatus::kOk);
  EXPECT_EQ(read.nextPageId, 1234);
  EXPECT_EQ(read.openSegmentId, 9u);
  EXPECT_EQ(read.segmentIds, metadata.segmentIds);
  EXPECT_EQ(magic, "VELQUARIN_TEXT_INDEX_V4");
}

TEST(IndexFormat, MetadataDamageIsToldFromAnotherVersion) {
  const std::string good = fmt::encodeIndexMetadata({5, 2, {0, 1}});
  struct Case {
    const char* what;
    std::string bytes;
    fmt::MetadataStatus status;
  };
  // The magic is 23 bytes. Input shorter than that, or a whole magic with no fields after it,
  // counts as damage. Input at least that long whose first 23 bytes differ (a V3 header, 40 'x'
  // bytes) counts as another version.
  const std::vector<Case> cases = {
      {"empty", "", fmt::MetadataStatus::kDamaged},
      {"short magic", "VELQUARIN_TEXT", fmt::MetadataStatus::kDamaged},
      {"other version", "VELQUARIN_TEXT_INDEX_V3" + good.substr(23), fmt::MetadataStatus::kOtherVersion},
      {"foreign file", std::string(40, 'x'), fmt::MetadataStatus::kOtherVersion},
      {"magic only", good.substr(0, 23), fmt::MetadataStatus::kDamaged},
      {"count beyond the file", good.substr(0, good.size() - 1), fmt::MetadataStatus::kDamaged},
      {"bytes after the ids", good + "x", fmt::MetadataStatus::kDamaged},
      {"negative next page id", Bytes{}.raw(good.substr(0, 23)).i32(-4).u32(0).u32(0).s,
       fmt::MetadataStatus::kDamaged},
  };
  for (const Case& c : cases) {
    fmt::IndexMetadata read;
    std::string magic;
    EXPECT_EQ(fmt::decodeIndexMetadata(c.bytes, read, magic), c.status) << c.what;
    // Whatever the outcome, even for empty or short input, the decoder hands back a 23-byte magic.
    EXPECT_EQ(magic.size(), 23u);
  }
  // Every cut of a good file is damage, never another version.
  for (size_t cut = 0; cut < good.size(); ++cut) {
    fmt::IndexMetadata read;
    std::string magic;
    // Cuts 0 to 42 are all checked, including prefixes of the magic itself such as
    // "VELQUARIN_TEXT", so a torn write is never mistaken for a foreign format.
    EXPECT_EQ(fmt::decodeIndexMetadata(good.substr(0, cut), read, magic), fmt::MetadataStatus::kDamaged);
  }

  TempDir tmp;
  fmt::IndexMetadata read;
  std::string magic;
  // An absent metadata file gets its own status, distinct from a present but damaged one.
  EXPECT_EQ(fmt::readIndexMetadata(tmp.str(), read, magic), fmt::MetadataStatus::kMissing);
  ASSERT_TRUE(fmt::writeFileDurably(fmt::indexMetadataPath(tmp.str()), good));
  EXPECT_EQ(fmt::readIndexMetadata(tmp.str(), read, magic), fmt::MetadataStatus::kOk);
  EXPECT_EQ(read.segmentIds, (std::vector<uint32_t>{0, 1}));
  // A successful durable write leaves no staged ".tmp" file next to its target.
  EXPECT_FALSE(fs::exists(fmt::tempPathFor(fmt::indexMetadataPath(tmp.str()))));
}

// The second write must fully replace the first, so only "new content" remains, with no tail of
// the old bytes.
TEST(IndexFormat, DurableWriteReplacesWholeOrReportsFailure) {
  TempDir tmp;
  const std::string path = (tmp / "metadata").string();
  ASSERT_TRUE(fmt::writeFileDurably(path, "old"));
  ASSERT_TRUE(fmt::writeFileDurably(path, "new content"));
  EXPECT_EQ(velq::test::read_file(path), "new content");
  // A folder that does not exist: reported, nothing left behind.
  EXPECT_FALSE(fmt::writeFileDurably((tmp / "nowhere" / "metadata").string(), "x"));
  // The failed write creates no parent folder on its way to failing.
  EXPECT_FALSE(fs::exists(tmp / "nowhere"));
}

// Two symlinks point at a sibling folder, one nested inside a segment folder and one directly
// under the root, to check that deletion never reaches through either of them.
TEST(IndexFormat, RemoveTreeStaysInsideItsRootAndNeverFollowsLinks) {
  TempDir tmp;
  const fs::path root = tmp / "index";
  const fs::path outside = tmp / "precious";
  velq::test::write_file(outside / "keep", "data");
  velq::test::write_file(root / "3" / "forward_index", "x");
  velq::test::write_file(root / "3" / "deep" / "file", "x");
  fs::create_directory_symlink(outside, root / "3" / "link");
  fs::create_directory_symlink(outside, root / "linked");

  // Outside the root, or reaching out through "..": refused.
  EXPECT_FALSE(fmt::removeTreeWithin(root.string(), outside.string()));
  EXPECT_FALSE(fmt::removeTreeWithin(root.string(), (root / ".." / "precious").string()));
  // Through a link among the components: refused.
  EXPECT_FALSE(fmt::removeTreeWithin(root.string(), (root / "linked" / "keep").string()));
  EXPECT_TRUE(fs::exists(outside / "keep"));

  // A folder holding a link: the link goes, its target stays.
  EXPECT_TRUE(fmt::removeTreeWithin(root.string(), (root / "3").string()));
  EXPECT_FALSE(fs::exists(root / "3"));
  EXPECT_TRUE(fs::exists(outside / "keep"));
  // Removing a tree that is already gone reports success, so a repeated delete after a crash is
  // harmless.
  EXPECT_TRUE(fmt::removeTreeWithin(root.string(), (root / "3").string()));  // already gone

  // The root itself, with a link to a folder in it.
  EXPECT_TRUE(fmt::removeTreeWithin(root.string(), root.string()));
  EXPECT_FALSE(fs::exists(root));
  EXPECT_TRUE(fs::exists(outside / "keep"));
}

// ---------------------------------------------------------------------------
// Term dictionary

struct Dictionary {
  // The terms in file order, repeats included; a term's position in this vector is its id.
  std::vector<std::string> terms;
  // Each distinct term mapped to the id of its first appearance.
  velq::TermIdMap ids;
  // Block count, the byte length of the whole blocks read, and whether a cut block followed them.
  velq::TermDictionaryReadResult result;
};

Dictionary readDictionary(const std::string& bytes) {
  Dictionary d;
  std::istringstream in(bytes, std::ios::binary);
  d.result = velq::readTermDictionary(in, d.terms, d.ids);
  return d;
}

// The three blocks hold 2, 0 and 3 terms. Ids count across blocks, giving a=0, text_a=1, b=2,
// text_b=3 and title_b=4, and the empty block still counts toward blocks.
TEST(TermDictionary, IdsArePositionsAcrossBlocks) {
  const std::string bytes =
      velq::fuzz::termDictionaryBytes({{"a", "text_a"}, {}, {"b", "text_b", "title_b"}});
  // A block starts with a u32 term count, and each term is a u32 length followed by its bytes, so
  // "a" takes 4 + 1 bytes and "text_a" takes 4 + 6.
  EXPECT_EQ(bytes.substr(0, 4 + 5 + 10), Bytes{}.u32(2).str("a").str("text_a").s);
  const Dictionary d = readDictionary(bytes);
  EXPECT_EQ(d.result.blocks, 3u);
  EXPECT_FALSE(d.result.tornTail);
  EXPECT_EQ(d.result.validBytes, bytes.size());
  ASSERT_EQ(d.terms.size(), 5u);
  EXPECT_EQ(d.ids.at("a"), 0u);
  EXPECT_EQ(d.ids.at("title_b"), 4u);

  // A repeated term keeps its first id; its later position still counts.
  const Dictionary repeated = readDictionary(velq::fuzz::termDictionaryBytes({{"x"}, {"x", "y"}}));
  EXPECT_EQ(repeated.ids.at("x"), 0u);
  EXPECT_EQ(repeated.ids.at("y"), 2u);
  EXPECT_EQ(repeated.terms.size(), 3u);
}

TEST(TermDictionary, ACutBlockAddsNothingAndIsReportedAsTornTail) {
  const std::string first = velq::fuzz::termDictionaryBytes({{"a", "text_a"}});
  const std::string bytes = velq::fuzz::termDictionaryBytes({{"a", "text_a"}, {"b", "c"}});
  // first is 19 bytes and bytes is 33. A cut from 19 to 32 keeps the two terms of the first block
  // with validBytes 19 and a torn tail, while cuts of exactly 0 or 19 are clean block boundaries
  // with no torn tail.
  for (size_t cut = 0; cut <= bytes.size(); ++cut) {
    const Dictionary d = readDictionary(bytes.substr(0, cut));
    const bool secondWhole = cut == bytes.size();
    const bool firstWhole = cut >= first.size();
    EXPECT_EQ(d.terms.size(), secondWhole ? 4u : firstWhole ? 2u : 0u) << cut;
    EXPECT_EQ(d.ids.size(), d.terms.size());
    EXPECT_EQ(d.result.validBytes, secondWhole ? bytes.size() : firstWhole ? first.size() : 0u);
    EXPECT_EQ(d.result.tornTail, cut != d.result.validBytes) << cut;
  }
  // A count that the file cannot hold sizes nothing.
  const Dictionary huge = readDictionary(Bytes{}.u32(0xFFFFFFFF).str("a").s);
  EXPECT_TRUE(huge.terms.empty());
  EXPECT_TRUE(huge.result.tornTail);
}

// The index holds each term once (entry positions instead of a second copy):
// it must read what the full reading reads and write the same bytes back.
TEST(TermDictionary, ReadingByEntryHoldsTheSameTermsAndWritesTheSameBytes) {
  const std::string bytes = velq::fuzz::termDictionaryBytes({{"x", "text_x"}, {}, {"x", "y"}});
  for (size_t cut = 0; cut <= bytes.size(); ++cut) {
    SCOPED_TRACE(cut);
    const std::string part = bytes.substr(0, cut);
    const Dictionary full = readDictionary(part);
    std::vector<uint32_t> entries;
    velq::TermIdMap ids;
    std::istringstream in(part, std::ios::binary);
    // This overload records each entry as a position in the map's iteration order instead of a
    // copy of the string. Here the four entries x, text_x, x, y point to only three distinct
    // terms.
    const velq::TermDictionaryReadResult result = velq::readTermDictionary(in, entries, ids);
    EXPECT_EQ(result.blocks, full.result.blocks);
    EXPECT_EQ(result.validBytes, full.result.validBytes);
    EXPECT_EQ(result.tornTail, full.result.tornTail);
    ASSERT_EQ(entries.size(), full.terms.size());
    ASSERT_EQ(ids.size(), full.ids.size());
    for (size_t id = 0; id < entries.size(); ++id) {
      ASSERT_LT(entries[id], ids.size());
      EXPECT_EQ(ids.begin()[entries[id]].first, full.terms[id]) << id;
      EXPECT_EQ(ids.at(full.terms[id]), full.ids.at(full.terms[id]));
    }
    // The whole range and its second half, entries 2 to 4 when nothing is cut, must produce
    // identical block bytes from either representation.
    for (const auto& [from, to] : {std::pair<uint64_t, uint64_t>{0, entries.size()}, {entries.size() / 2, entries.size()}}) {
      std::ostringstream byEntry(std::ios::binary), byString(std::ios::binary);
      velq::writeTermDictionaryBlock(byEntry, ids, entries, from, to);
      velq::writeTermDictionaryBlock(byString, full.terms, from, to);
      EXPECT_EQ(byEntry.str(), byString.str());
    }
  }
}

}  // namespace
