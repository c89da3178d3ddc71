// Writable and sealed segments: sealing a prefix, stats, lookups, the exact
// bytes of a written segment, and write/load round trips.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz/seed_corpus.h"
#include "support/temp_dir.h"
#include "tests/textindex/byte_builder.h"
#include "textindex/in_memory_segment.h"
#include "textindex/index_format.h"
#include "textindex/sealed_segment.h"

namespace {

using velq::fuzz::sampleMeta;
using velq::fuzz::sampleSegment;
using velq::fuzz::storedPage;
using velq::test::Bytes;
using velq::test::TempDir;

// Collects the column's page ids in column order.
std::vector<int32_t> idsOf(const PostingColumn& column) {
  std::vector<int32_t> ids;
  column.appendPageIds(ids);
  return ids;
}

// Returns the decoded positions of the index-th posting of the list.
std::vector<int32_t> positionsOf(const PostingsList& list, uint64_t index) {
  std::vector<int32_t> out;
  list.decodeInto(index, out);
  return out;
}

TEST(InMemorySegment, ExtractPrefixTakesLowestPagesAndRebasesColumns) {
  InMemorySegmentReader writable;
  // Term 9 occurs at position 4 on pages 3 and 7; page 5 gets no posting.
  for (int32_t pageId : {3, 5, 7}) {
    if (pageId != 5) writable.addPosting(9, pageId, 4);
    writable.addPage(pageId, storedPage(pageId, 1, "t"), 1, sampleMeta(pageId));
  }
  velq::DocumentMap docs;
  velq::MetaMap metas;
  velq::LengthMap lengths;
  velq::PostingMap postings;
  // Moves the two lowest pages, 3 and 5, into the maps. Term 9's column splits into {3}, which
  // leaves, and {7}, which stays.
  writable.extract_prefix(2, docs, metas, lengths, postings);

  EXPECT_EQ(docs.size(), 2u);
  EXPECT_TRUE(docs.count(3) && docs.count(5));
  EXPECT_EQ(lengths.size(), 2u);
  EXPECT_EQ(writable.pageCount(), 1u);
  ASSERT_NE(writable.getDocument(7), nullptr);
  ASSERT_EQ(postings.count(9), 1u);
  EXPECT_EQ(idsOf(postings.at(9)), std::vector<int32_t>{3});
  const PostingColumn& left = writable.postings().at(9);
  EXPECT_EQ(idsOf(left), std::vector<int32_t>{7});
  // The kept part's offsets are rebased to start at 0, not where page 7's positions began in the
  // whole column.
  EXPECT_EQ(left.offsets.front(), 0u);
  EXPECT_TRUE(left.isConsistent());
  auto list = writable.getPostings(9);
  ASSERT_TRUE(list);
  EXPECT_EQ(positionsOf(*list, 0), std::vector<int32_t>{4});
  // Adding to the cut column continues at the right place.
  writable.addPosting(9, 8, 1);
  writable.addPosting(9, 8, 6);
  list = writable.getPostings(9);
  EXPECT_EQ(positionsOf(*list, 1), (std::vector<int32_t>{1, 6}));

  // Count 0 does nothing; a count beyond the pages takes them all.
  writable.extract_prefix(0, docs, metas, lengths, postings);
  EXPECT_EQ(writable.pageCount(), 1u);
}

// The writable segment reaches a term's column through an index beside its
// map; every step that removes, replaces or adds columns must keep the two in
// step (a stale entry would write into a column that is gone).
TEST(InMemorySegment, PagesAppendToTheRightColumnAfterSealsAndRestores) {
  InMemorySegmentReader writable;
  // addPagePostings records a term's positions for the page; addPage then adds the page with as
  // many tokens as positions.
  auto addPage = [&writable](int32_t pageId, uint32_t termId, std::vector<int32_t> positions) {
    writable.addPagePostings(termId, pageId, positions);
    writable.addPage(pageId, storedPage(pageId, 1, "t"), positions.size(), sampleMeta(pageId));
  };
  velq::DocumentMap docs;
  velq::MetaMap metas;
  velq::LengthMap lengths;
  velq::PostingMap postings;
  addPage(1, 4, {0, 2});
  addPage(2, 4, {1});
  addPage(3, 5, {0});
  writable.extract_prefix(2, docs, metas, lengths, postings);  // term 4's column leaves whole
  // Term 4 must get a fresh column holding page 4 alone.
  addPage(4, 4, {3});
  addPage(5, 5, {1, 2});  // term 5's column stayed
  ASSERT_EQ(writable.postings().count(4), 1u);
  EXPECT_EQ(idsOf(writable.postings().at(4)), std::vector<int32_t>{4});
  EXPECT_EQ(idsOf(writable.postings().at(5)), (std::vector<int32_t>{3, 5}));
  EXPECT_EQ(idsOf(postings.at(4)), (std::vector<int32_t>{1, 2}));

  // A restore replaces every column: term 5 comes back with page 7 only,
  // term 4 is gone, and so is a page whose postings were still queued.
  writable.addPagePostings(6, 6, std::vector<int32_t>{0});
  velq::DocumentMap restoredDocs;
  restoredDocs[7] = storedPage(7, 1, "t");
  velq::LengthMap restoredLengths{{7, 1}};
  velq::MetaMap restoredMetas;
  restoredMetas[7] = sampleMeta(7);
  velq::PostingMap restoredPostings;
  // The restored column for term 5 holds page 7 at position 0.
  restoredPostings[5].addPosition(7, 0);
  writable.restore(std::move(restoredDocs), std::move(restoredMetas), std::move(restoredLengths),
                   std::move(restoredPostings));
  addPage(8, 5, {4});
  addPage(9, 4, {0});
  // Term 5 continues after the restored page 7. Term 4, absent from the restore, starts a new
  // column with page 9.
  EXPECT_EQ(idsOf(writable.postings().at(5)), (std::vector<int32_t>{7, 8}));
  EXPECT_EQ(idsOf(writable.postings().at(4)), std::vector<int32_t>{9});
  EXPECT_EQ(writable.postings().count(6), 0u);
  const auto list = writable.getPostings(5);
  ASSERT_TRUE(list);
  EXPECT_EQ(positionsOf(*list, 1), std::vector<int32_t>{4});
  // Every column's arrays must still agree after the seal, the restore and the appends.
  for (const auto& [termId, column] : writable.postings()) EXPECT_TRUE(column.isConsistent()) << termId;
}

TEST(InMemorySegment, EstimatedBytesFollowWhatItHolds) {
  InMemorySegmentReader writable;
  EXPECT_EQ(writable.approximateBytes(), 0u);
  uint64_t before = 0;
  // Forty pages of about 1,000 bytes each. The term cycles through 0..3, with three positions per
  // page.
  for (int32_t pageId = 0; pageId < 40; ++pageId) {
    const std::vector<int32_t> positions = {0, 1, 2};
    writable.addPagePostings(static_cast<uint32_t>(pageId % 4), pageId, positions);
    writable.endPagePostings();
    Document page = storedPage(1, 1, "page " + std::to_string(pageId) + std::string(1000, 'a'));
    const uint64_t stored = page.storedText.size();
    writable.addPage(pageId, std::move(page), 3, sampleMeta(1));
    // Every page adds more than its stored text.
    EXPECT_GT(writable.approximateBytes(), before + stored);
    before = writable.approximateBytes();
  }
  velq::DocumentMap documents;
  velq::MetaMap metas;
  velq::LengthMap lengths;
  velq::PostingMap postings;
  // After sealing 30 of 40 pages, the check expects the last total divided by 40 and times 10.
  // This holds although the texts of pages 0 to 9 are a byte shorter than the rest.
  writable.extract_prefix(30, documents, metas, lengths, postings);
  EXPECT_EQ(writable.approximateBytes(), before / 40 * 10);  // its share of the pages left
  writable.extract_prefix(10, documents, metas, lengths, postings);
  // Sealing the remaining 10 pages leaves nothing to estimate.
  EXPECT_EQ(writable.approximateBytes(), 0u);

  // A restored segment is estimated from what it holds.
  writable.restore(std::move(documents), std::move(metas), std::move(lengths), std::move(postings));
  // The maps now hold all 40 pages from both seals, so the estimate must exceed 16 bytes per page.
  EXPECT_GT(writable.approximateBytes(), 40u * 16);
}

TEST(InMemorySegment, KeepsAFilesMetaWhileAnyOfItsPagesRemain) {
  InMemorySegmentReader writable;
  DocumentMeta first = sampleMeta(1);
  first.title = "first";
  DocumentMeta second = sampleMeta(1);  // same id from another file: ignored
  second.title = "second";
  // Pages 0 to 2 all name meta id 1. The first meta given for an id is kept, so the second title
  // never shows.
  writable.addPage(0, storedPage(1, 1, "a"), 1, first);
  writable.addPage(1, storedPage(1, 2, "b"), 1, second);
  writable.addPage(2, storedPage(1, 3, "c"), 1, first);
  ASSERT_NE(writable.getDocumentMeta(1), nullptr);
  EXPECT_EQ(writable.getDocumentMeta(1)->title, "first");

  velq::DocumentMap docs;
  velq::MetaMap metas;
  velq::LengthMap lengths;
  velq::PostingMap postings;
  // Pages 0 and 1 leave, while page 2 still names meta 1.
  writable.extract_prefix(2, docs, metas, lengths, postings);
  ASSERT_EQ(metas.count(1), 1u);  // went with the sealed pages...
  EXPECT_EQ(metas.at(1).title, "first");
  ASSERT_NE(writable.getDocumentMeta(1), nullptr);  // ...and stays for page 2
  EXPECT_EQ(writable.getDocumentMeta(1)->title, "first");

  velq::MetaMap moreMetas;
  // Sealing the last page that names meta 1 moves the meta out as well.
  writable.extract_prefix(1, docs, moreMetas, lengths, postings);
  EXPECT_EQ(moreMetas.count(1), 1u);
  EXPECT_EQ(writable.getDocumentMeta(1), nullptr);  // its last page left
}

TEST(SealedSegment, StatsAndLookups) {
  // Pages 10..19, each of length 3, so the total is 30. A segment built in memory reports segment
  // id -1.
  const auto segment = sampleSegment(10, 10);
  EXPECT_EQ(segment->firstPageId(), 10);
  EXPECT_EQ(segment->lastPageId(), 19);
  EXPECT_EQ(segment->totalLength(), 30u);
  EXPECT_EQ(segment->pageCount(), 10u);
  EXPECT_EQ(segment->segmentId(), -1);
  EXPECT_EQ(segment->getDocLength(10), 3u);
  // Lengths of pages outside 10..19 read as 0 rather than failing.
  EXPECT_EQ(segment->getDocLength(9), 0u);
  EXPECT_EQ(segment->getDocLength(20), 0u);
  EXPECT_EQ(segment->getPostings(77), nullptr);
  EXPECT_EQ(segment->getDocument(20), nullptr);
  // Meta ids are separate from page ids: meta 100 exists while meta 1 does not.
  EXPECT_EQ(segment->getDocumentMeta(1), nullptr);
  ASSERT_NE(segment->getDocumentMeta(100), nullptr);
  EXPECT_EQ(segment->getDocumentMeta(100)->creators, (std::vector<std::string>{"Jane Doe", "Li Wei"}));
  EXPECT_EQ(segment->maxTermId(), 3);
  std::vector<int32_t> ids;
  segment->collectAllDocIds(ids);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids.front(), 10);
  EXPECT_EQ(ids.size(), 10u);

  // An empty segment reports first 0 and last -1, so last - first + 1 counts 0 pages.
  const auto empty = SealedSegmentReader::fromInMemory({}, {}, {}, {});
  EXPECT_EQ(empty->firstPageId(), 0);
  EXPECT_EQ(empty->lastPageId(), -1);
  EXPECT_EQ(empty->totalLength(), 0u);
}

TEST(SealedSegment, ColumnsAreEncodedOnlyWhereItPays) {
  const auto segment = sampleSegment(0, 300);
  EXPECT_TRUE(segment->postings().at(0).compressed);  // 300 consecutive ids
  const auto list = segment->getPostings(0);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->pageIds.size(), 300u);
  EXPECT_EQ(list->pageIds[299], 299);
  // Page 5 holds the term twice, at positions 0 and 2.
  EXPECT_EQ(list->termFrequencies[5], 2);
  EXPECT_EQ(positionsOf(*list, 5), (std::vector<int32_t>{0, 2}));

  // With two pages the column stays plain.
  const auto tiny = sampleSegment(0, 2);
  EXPECT_FALSE(tiny->postings().at(0).compressed);
}

// ---------------------------------------------------------------------------
// Golden bytes: the layout written out by hand.


TEST(SealedSegment, WritesTheDocumentedBytes) {
  InMemorySegmentReader writable;
  // Added out of id order on purpose: files are written in ascending order.
  DocumentMeta meta;
  meta.id = 7;
  meta.fileHash = "h";
  meta.key = "k";
  meta.fileName = "f";
  meta.totalPages = 1;
  meta.title = "T";
  meta.creators = {"Jane Doe"};
  // Term 1 is added before term 0, yet the file below lists term 0 first.
  writable.addPosting(1, 0, 1);
  writable.addPosting(0, 0, 0);
  writable.addPage(0, storedPage(7, 1, "ab"), 2, meta);
  velq::DocumentMap docs;
  velq::MetaMap metas;
  velq::LengthMap lengths;
  velq::PostingMap postings;
  // Sealing the single page into maps gives the input for fromInMemory.
  writable.extract_prefix(1, docs, metas, lengths, postings);
  const auto segment = SealedSegmentReader::fromInMemory(postings, docs, metas, lengths);

  TempDir tmp;
  const std::string dir = (tmp / "0").string();
  ASSERT_TRUE(segment->write_to_directory(dir));

  // A magic string followed by u32 1.
  const std::string metadata = Bytes{}.raw("VELQUARIN_TEXT_INDEX_V4").u32(1).s;
  // Page id 0, length 2, meta id 7, codec 0, raw and stored size 2, the text, then a four-byte
  // value. The fields before the text take 4+8+4+1+4+4 = 25 bytes, the 25 in the size check below.
  const std::string forward =
      Bytes{}.i32(0).u64(2).i32(7).u8(0).u32(2).u32(2).raw("ab").i32(1).s;
  Bytes docMeta;
  // The space inside the creator name is written escaped with a backslash.
  docMeta.i32(7).str("h").str("k").str("f").i32(1).str("T").str("Jane\\ Doe");
  for (int i = 0; i < 9; ++i) docMeta.str("");  // keywords .. references
  // Two plain columns, ascending term id; positions block: count, offsets
  // as differences, tf - 1, position bytes.
  const std::string inverted = Bytes{}
                                   .u32(2)
                                   .u32(0).u8(0).u32(1).i32(0)
                                   .u32(1).u32(2).u8(0).u8(1).u32(1).u8(0).u32(1).u8(0)
                                   .u32(1).u8(0).u32(1).i32(0)
                                   .u32(1).u32(2).u8(0).u8(1).u32(1).u8(0).u32(1).u8(1)
                                   .s;
  EXPECT_EQ(velq::test::read_file(tmp / "0" / "metadata"), metadata);
  EXPECT_EQ(velq::test::read_file(tmp / "0" / "forward_index"), forward);
  EXPECT_EQ(velq::test::read_file(tmp / "0" / "doc_meta"), docMeta.s);
  EXPECT_EQ(velq::test::read_file(tmp / "0" / "inverted_index"), inverted);

  // A 300-byte text that zstd shrinks: 25 + stored + 4 bytes.
  const Document page = storedPage(1, 1, std::string(300, 'z'));
  ASSERT_EQ(page.codec, TextCodec::kZstd);
  // A segment of this page alone, with no postings or metas and length 1.
  ASSERT_TRUE(SealedSegmentReader::fromInMemory({}, {{0, page}}, {}, {{0, 1}})
                  ->write_to_directory((tmp / "1").string()));
  EXPECT_EQ(std::filesystem::file_size(tmp / "1" / "forward_index"), 25 + page.storedText.size() + 4);
}

// ---------------------------------------------------------------------------
// Round trips

// Compares everything a reader can observe of two segments.
void expectSameAnswers(const SealedSegmentReader& a, const SealedSegmentReader& b) {
  // Walks a's pages and looks each one up in b. Text and metas are read through getDocText and
  // getDocumentMeta, so an offloaded side is compared on what it answers, not on its in-memory
  // fields.
  EXPECT_EQ(a.firstPageId(), b.firstPageId());
  EXPECT_EQ(a.lastPageId(), b.lastPageId());
  EXPECT_EQ(a.totalLength(), b.totalLength());
  ASSERT_EQ(a.pageCount(), b.pageCount());
  for (const auto& [pageId, page] : a.documents()) {
    const Document* other = b.getDocument(pageId);
    ASSERT_NE(other, nullptr) << pageId;
    EXPECT_EQ(getDocText(&page), getDocText(other));
    EXPECT_EQ(page.id, other->id);
    EXPECT_EQ(page.pageNumber, other->pageNumber);
    EXPECT_EQ(a.getDocLength(pageId), b.getDocLength(pageId));
    const DocumentMeta* ma = a.getDocumentMeta(page.id);
    const DocumentMeta* mb = b.getDocumentMeta(page.id);
    ASSERT_EQ(ma == nullptr, mb == nullptr);
    if (ma == nullptr) continue;
    EXPECT_EQ(ma->fileHash, mb->fileHash);
    EXPECT_EQ(ma->key, mb->key);
    EXPECT_EQ(ma->fileName, mb->fileName);
    EXPECT_EQ(ma->totalPages, mb->totalPages);
    EXPECT_EQ(ma->title, mb->title);
    EXPECT_EQ(ma->creators, mb->creators);
    EXPECT_EQ(ma->keywords, mb->keywords);
    EXPECT_EQ(ma->tags, mb->tags);
    EXPECT_EQ(ma->notes, mb->notes);
    EXPECT_EQ(ma->annotation, mb->annotation);
    EXPECT_EQ(ma->collections, mb->collections);
    EXPECT_EQ(ma->publisher, mb->publisher);
    EXPECT_EQ(ma->publishTime, mb->publishTime);
    EXPECT_EQ(ma->abstract, mb->abstract);
    EXPECT_EQ(ma->references, mb->references);
  }
  // Columns are compared as decoded lists (page ids, frequencies, positions), not by their stored
  // form.
  ASSERT_EQ(a.postings().size(), b.postings().size());
  for (const auto& [termId, column] : a.postings()) {
    const auto la = a.getPostings(termId);
    const auto lb = b.getPostings(termId);
    ASSERT_TRUE(la && lb);
    EXPECT_EQ(la->pageIds, lb->pageIds);
    EXPECT_EQ(la->termFrequencies, lb->termFrequencies);
    for (uint64_t i = 0; i < la->pageIds.size(); ++i) EXPECT_EQ(positionsOf(*la, i), positionsOf(*lb, i));
  }
}

TEST(SealedSegment, RoundTripsResidentAndOffloaded) {
  TempDir tmp;
  const auto original = sampleSegment(10, 300);
  const std::string dir = (tmp / "4").string();
  ASSERT_TRUE(original->write_to_directory(dir));

  // The 300-page segment is loaded back both ways and compared with the original.
  const auto resident = SealedSegmentReader::load_from_directory(dir);
  ASSERT_TRUE(resident);
  EXPECT_FALSE(resident->hasOffloadedPages());
  expectSameAnswers(*original, *resident);
  // The compressed flag survives the round trip.
  EXPECT_TRUE(resident->postings().at(0).compressed);

  const auto offloaded = SealedSegmentReader::load_from_directory_offloaded(dir);
  ASSERT_TRUE(offloaded);
  EXPECT_TRUE(offloaded->hasOffloadedPages());
  // Before first use a meta stub holds only id and fileHash.
  const DocumentMeta& stub = offloaded->metas().at(100);
  EXPECT_EQ(stub.fileHash, "hash100");
  EXPECT_TRUE(stub.title.empty());
  // The offloaded page's text is empty in memory, yet expectSameAnswers below must find the same
  // getDocText.
  EXPECT_TRUE(offloaded->getDocument(14)->storedText.empty());
  expectSameAnswers(*resident, *offloaded);
  EXPECT_EQ(offloaded->getDocumentMeta(100)->tags,
            (std::vector<std::string>{"machine learning", "nlp"}));

  // A segment loaded offloaded writes the same bytes again.
  ASSERT_TRUE(offloaded->write_to_directory((tmp / "5").string()));
  // Every segment file must match byte for byte.
  for (const char* name : velq::fuzz::kSegmentFiles)
    EXPECT_EQ(velq::test::read_file(tmp / "4" / name), velq::test::read_file(tmp / "5" / name)) << name;
}

TEST(SealedSegment, SeedCorpusLoads) {
  TempDir tmp;
  // Three seed bundles; each is unpacked into its own folder and must load.
  const auto seeds = velq::fuzz::segmentSeeds(tmp / "scratch");
  ASSERT_EQ(seeds.size(), 3u);
  for (size_t i = 0; i < seeds.size(); ++i) {
    const auto dir = tmp / ("check" + std::to_string(i));
    std::filesystem::create_directories(dir);
    velq::fuzz::unbundleToFolder(seeds[i], dir);
    EXPECT_TRUE(SealedSegmentReader::load_from_directory(dir.string())) << i;
  }
  // Writing the corpus must put one entry per seed under corpus/segment.
  EXPECT_TRUE(velq::fuzz::writeSeedCorpus(tmp / "corpus", tmp / "corpus-scratch"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp / "corpus" / "segment"),
                          std::filesystem::directory_iterator{}),
            3);
}

}  // namespace

namespace {

// A segment of 40 pages over 30,000 terms (many ranges of terms), columns of
// one to 40 pages.
std::shared_ptr<SealedSegmentReader> manyTermSegment() {
  InMemorySegmentReader writable;
  for (int32_t pageId = 0; pageId < 40; ++pageId) {
    // Each page starts at term pageId % 7 and steps by 1 + termId % 11 + pageId % 3. Page 0 takes
    // terms 0, 1, 3, 7, 15, 20 and so on. Pages share a meta four at a time, with page numbers 1
    // to 4 and length 9 each.
    for (uint32_t termId = static_cast<uint32_t>(pageId) % 7; termId < 30000;
         termId += 1 + termId % 11 + static_cast<uint32_t>(pageId) % 3)
      writable.addPosting(termId, pageId, static_cast<int32_t>(termId % 50));
    writable.addPage(pageId, storedPage(pageId / 4, pageId % 4 + 1, "p" + std::to_string(pageId)), 9,
                     sampleMeta(pageId / 4));
  }
  return velq::fuzz::sealWhole(writable);
}

std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The segment's own pages without its postings, and its columns as a source.
struct Streamed {
  std::shared_ptr<SealedSegmentReader> skeleton;
  SealedSegmentReader::ColumnSource source;
  std::vector<uint32_t> terms;
};
Streamed streamed(const std::shared_ptr<SealedSegmentReader>& segment, unsigned threads) {
  Streamed out;
  // The skeleton keeps pages, metas and lengths but no postings, so every column must come from
  // the source. The term list and count come from the full segment, and forRange is left to the
  // caller.
  out.skeleton = SealedSegmentReader::fromInMemory({}, segment->documents(), segment->metas(), segment->lengths());
  out.terms = segment->termIds();
  out.source.termCount = out.terms.size();
  out.source.threads = threads;
  return out;
}

TEST(SealedSegment, ColumnsFromASourceOnSeveralThreadsAreWrittenAsTheSegmentWritesItsOwn) {
  TempDir dir;
  const std::shared_ptr<SealedSegmentReader> segment = manyTermSegment();
  const std::string own = dir.str() + "/own";
  ASSERT_TRUE(segment->write_to_directory(own));
  const std::string ownPostings = readBytes(velq::index_format::invertedIndexPath(own));
  for (unsigned threads : {1u, 3u, 8u}) {
    SCOPED_TRACE(threads);
    Streamed s = streamed(segment, threads);
    // Emits the columns of terms[begin, end) in order. A false from emit ends the range with
    // false.
    s.source.forRange = [&](uint64_t begin, uint64_t end, const SealedSegmentReader::ColumnSource::Emit& emit) {
      for (uint64_t i = begin; i < end; ++i)
        if (!emit(s.terms[i], *segment->findColumn(s.terms[i], false))) return false;
      return true;
    };
    const std::string folder = dir.str() + "/source" + std::to_string(threads);
    SealedSegmentReader::WrittenLayout layout;
    ASSERT_TRUE(s.skeleton->write_to_directory(folder, &layout, &s.source));
    // The postings file must equal the segment's own, byte for byte, at every thread count.
    EXPECT_EQ(readBytes(velq::index_format::invertedIndexPath(folder)), ownPostings);
    ASSERT_EQ(layout.terms.size(), s.terms.size());
    // The twin reads every column back from where the layout says it lies.
    const std::shared_ptr<SealedSegmentReader> twin = s.skeleton->writtenTwin(folder, layout);
    ASSERT_NE(twin, nullptr);
    // A term id absent from the segment must be absent from the twin too.
    for (uint32_t termId : {0u, 1u, 17u, 4097u, 29999u}) {
      const auto want = segment->findColumn(termId, false);
      const auto got = twin->findColumn(termId, false);
      ASSERT_EQ(got == nullptr, want == nullptr) << termId;
      if (want) EXPECT_EQ(idsOf(*got), idsOf(*want)) << termId;
    }
  }
}

TEST(SealedSegment, ASourceThatFailsInAnyRangeFailsTheWrite) {
  TempDir dir;
  const std::shared_ptr<SealedSegmentReader> segment = manyTermSegment();
  int round = 0;
  // A range that cannot make a column, one that emits a term too few, and
  // one that throws: each anywhere in the file.
  for (uint64_t failAt : {uint64_t{0}, uint64_t{5000}, segment->termIds().size() - 1}) {
    for (int how = 0; how < 3; ++how) {
      SCOPED_TRACE(std::to_string(failAt) + " / " + std::to_string(how));
      Streamed s = streamed(segment, 3);
      s.source.forRange = [&](uint64_t begin, uint64_t end, const SealedSegmentReader::ColumnSource::Emit& emit) {
        for (uint64_t i = begin; i < end; ++i) {
          if (i == failAt && how == 0) return false;
          if (i == failAt && how == 1) continue;
          if (i == failAt && how == 2) throw std::runtime_error("column unreadable");
          if (!emit(s.terms[i], *segment->findColumn(s.terms[i], false))) return false;
        }
        return true;
      };
      // Each attempt writes into its own folder, so one failed write cannot affect the next.
      const std::string folder = dir.str() + "/f" + std::to_string(round++);
      // The source's exception must come out of write_to_directory as it was thrown; the other two
      // failures give false.
      if (how == 2) {
        EXPECT_THROW(s.skeleton->write_to_directory(folder, nullptr, &s.source), std::runtime_error);
      } else {
        EXPECT_FALSE(s.skeleton->write_to_directory(folder, nullptr, &s.source));
      }
    }
  }
}

}  // namespace
