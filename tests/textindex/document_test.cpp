/*
 * Checks how Document and DocumentMeta give back their contents. getDocText serves pages held in
 * memory and pages stored as a region of a file; copies of a page share its OffloadedRecord, and
 * OffloadedRecords::create makes such records in bulk. An offloaded page is read from disk at most
 * once, as offloadedTextReads counts, even when threads read it at the same moment; later calls
 * come from memory. Damaged or missing input gives empty text or default fields, and compressed
 * damage writes to stderr. Meta records round-trip lists whose items hold spaces, still parse
 * plain space-joined lists, stop at any cut or oversized length, and can be read as stubs that
 * ensureMetaLoaded fills in later.
 */
#include "textindex/document.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <latch>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "textindex/binary_io.h"
#include "textindex/text_codec.h"

namespace {

using velq::test::TempDir;
using List = std::vector<std::string>;

// Appends word0 to word36 over and over until the text reaches 3000 characters, long enough that
// compressText picks zstd, as the next test asserts.
std::string longText() {
  std::string s;
  for (int i = 0; s.size() < 3000; ++i) s += "word" + std::to_string(i % 37) + " ";
  return s;
}

// Builds a page in its stored form: compressText writes its chosen codec into page.codec, and
// rawSize keeps the uncompressed length.
Document storedPage(const std::string& text) {
  Document page;
  page.storedText = TextCodec::compressText(text, page.codec);
  page.rawSize = static_cast<uint32_t>(text.size());
  return page;
}

TEST(Document, DefaultsAndSharedOffloadedRecord) {
  const Document page;
  EXPECT_EQ(page.id, -5);
  EXPECT_EQ(page.pageNumber, 0);
  EXPECT_EQ(page.codec, 0);
  EXPECT_FALSE(page.offloaded);
  const DocumentMeta meta;
  EXPECT_EQ(meta.id, -6);
  EXPECT_EQ(meta.totalPages, 0);

  Document a;
  // The arguments are path, offset 25, stored size 10, codec 1 and raw size 20, in the same order
  // OffloadedFile uses below; the offset and rawSize checks confirm two of them.
  a.offloaded = std::make_shared<Document::OffloadedRecord>("f", 25, 10, 1, 20);
  Document copy;
  copy = a;
  EXPECT_EQ(copy.offloaded, a.offloaded);  // copies share the record
  Document moved;
  // A move also keeps the same shared record rather than making a new one.
  moved = std::move(copy);
  EXPECT_EQ(moved.offloaded, a.offloaded);
  EXPECT_EQ(moved.offloaded->offset, 25u);
  EXPECT_EQ(moved.offloaded->rawSize, 20u);
}

TEST(Document, GetDocTextOfPagesInMemory) {
  const std::string text = longText();
  Document fresh;  // built by ingestion, never stored
  fresh.text = "as handed over";
  const Document compressed = storedPage(text);
  ASSERT_EQ(compressed.codec, TextCodec::kZstd);
  const Document raw = storedPage("short page");
  ASSERT_EQ(raw.codec, TextCodec::kRaw);
  const Document emptyStored = storedPage("");

  // A null page gives empty text, and a fresh page whose text field is set gives that text back
  // unchanged.
  EXPECT_EQ(getDocText(nullptr), "");
  EXPECT_EQ(getDocText(&fresh), "as handed over");
  EXPECT_EQ(getDocText(&compressed), text);
  EXPECT_EQ(getDocText(&raw), "short page");
  EXPECT_EQ(getDocText(&emptyStored), "");

  Document damaged = compressed;
  // Cutting the zstd bytes in half makes decoding fail: the result is empty and something is
  // written to stderr.
  damaged.storedText.resize(damaged.storedText.size() / 2);
  testing::internal::CaptureStderr();
  EXPECT_EQ(getDocText(&damaged), "");
  EXPECT_FALSE(testing::internal::GetCapturedStderr().empty());
}

// A forward_index-like file: some bytes before the page, the stored text,
// some bytes after it.
struct OffloadedFile {
  // dir owns the temporary folder, so the path stays valid while the fixture lives.
  TempDir dir;
  std::string path = (dir / "forward_index").string();
  std::shared_ptr<Document::OffloadedRecord> record;

  // The file holds 25 filler bytes, then the stored page, then "tail", so only the record's offset
  // and size pick out the page; codec is an out parameter so that callers can check which encoding
  // was chosen.
  OffloadedFile(const std::string& text, uint8_t& codec) {
    const std::string stored = TextCodec::compressText(text, codec);
    velq::test::write_file(path, std::string(25, 'h') + stored + "tail");
    record = std::make_shared<Document::OffloadedRecord>(
        path, 25, static_cast<uint32_t>(stored.size()), codec, static_cast<uint32_t>(text.size()));
  }
  Document page() const {
    Document p;
    p.offloaded = record;
    return p;
  }
};

TEST(Document, OffloadedPageIsReadOnceForConcurrentReaders) {
  const std::string text = longText();
  uint8_t codec = 0;
  OffloadedFile file(text, codec);
  ASSERT_EQ(codec, TextCodec::kZstd);
  const Document a = file.page();
  const Document b = file.page();

  // The latch releases both threads together so that their first reads overlap; the read counter
  // must still go up by exactly one.
  const uint64_t readsBefore = velq::offloadedTextReads();
  std::latch start(2);
  std::string gotA, gotB;
  std::thread ta([&] { start.arrive_and_wait(); gotA = getDocText(&a); });
  std::thread tb([&] { start.arrive_and_wait(); gotB = getDocText(&b); });
  ta.join();
  tb.join();
  EXPECT_EQ(gotA, text);
  EXPECT_EQ(gotB, text);
  EXPECT_EQ(velq::offloadedTextReads() - readsBefore, 1u);

  // Served from memory from now on, even without the file.
  std::filesystem::remove(file.path);
  // The file is gone, so this passes only if the decoded text stays in memory with the shared
  // record.
  EXPECT_EQ(getDocText(&a), text);
  EXPECT_EQ(velq::offloadedTextReads() - readsBefore, 1u);
}

TEST(Document, OffloadedPageWithoutItsFileStaysEmpty) {
  uint8_t codec = 0;
  OffloadedFile file(longText(), codec);
  std::filesystem::remove(file.path);
  const Document page = file.page();
  // With the file missing, the load fails and the page reads as empty; bringing the file back
  // changes nothing, because the failed load is not tried again.
  EXPECT_EQ(getDocText(&page), "");
  velq::test::write_file(file.path, "the file is back, but the load is not retried");
  EXPECT_EQ(getDocText(&page), "");
}

TEST(Document, OffloadedPageCutShort) {
  // A raw page whose file ends early gives the bytes that are there; a
  // compressed one is damage and reads as empty.
  uint8_t codec = 0;
  OffloadedFile rawFile("a raw page", codec);
  ASSERT_EQ(codec, TextCodec::kRaw);
  // The file now holds only "a raw" after the 25 filler bytes, five bytes short of the stored size
  // in the record.
  velq::test::write_file(rawFile.path, std::string(25, 'h') + "a raw");
  const Document raw = rawFile.page();
  EXPECT_EQ(getDocText(&raw), "a raw");

  OffloadedFile zFile(longText(), codec);
  // Only three zstd bytes are left, so decoding fails; stderr is captured here and thrown away.
  velq::test::write_file(zFile.path, std::string(25, 'h') + "abc");
  const Document z = zFile.page();
  testing::internal::CaptureStderr();
  EXPECT_EQ(getDocText(&z), "");
  testing::internal::GetCapturedStderr();

  // An offset past the end of the file, and a stored size of 4 GiB.
  Document far;
  // This three-argument record has an offset of 1 MiB, far past the 30-byte file, so the result is
  // empty.
  far.offloaded = std::make_shared<Document::OffloadedRecord>(rawFile.path, 1 << 20, 5);
  EXPECT_EQ(getDocText(&far), "");
  Document huge;
  // A stored size of 0xFFFFFFFF gives the five bytes actually present after offset 25 instead of
  // failing.
  huge.offloaded = std::make_shared<Document::OffloadedRecord>(rawFile.path, 25, 0xFFFFFFFFu);
  EXPECT_EQ(getDocText(&huge), "a raw");
}

// Fills every field, including list items with spaces, a backslash, an empty notes list and an
// empty collection item, so that a round trip covers each of these list cases.
DocumentMeta sampleMeta() {
  DocumentMeta m;
  m.id = 17;
  m.fileHash = "sha256:abc";
  m.key = "ABCD1234";
  m.fileName = "paper.pdf";
  m.totalPages = 12;
  m.title = "On Things";
  m.creators = {"Jane Doe", "Smith"};
  m.keywords = {"k1"};
  m.tags = {"to read", "C:\\path"};
  m.notes = {};
  m.annotation = "note";
  m.collections = {"", "b"};
  m.publisher = "Pub";
  m.publishTime = "2020";
  m.abstract = "Abstract.";
  m.references = "[1] Ref.";
  return m;
}

void expectSameFields(const DocumentMeta& a, const DocumentMeta& b) {
  EXPECT_EQ(a.id, b.id);
  EXPECT_EQ(a.fileHash, b.fileHash);
  EXPECT_EQ(a.key, b.key);
  EXPECT_EQ(a.fileName, b.fileName);
  EXPECT_EQ(a.totalPages, b.totalPages);
  EXPECT_EQ(a.title, b.title);
  EXPECT_EQ(a.creators, b.creators);
  EXPECT_EQ(a.keywords, b.keywords);
  EXPECT_EQ(a.tags, b.tags);
  EXPECT_EQ(a.notes, b.notes);
  EXPECT_EQ(a.annotation, b.annotation);
  EXPECT_EQ(a.collections, b.collections);
  EXPECT_EQ(a.publisher, b.publisher);
  EXPECT_EQ(a.publishTime, b.publishTime);
  EXPECT_EQ(a.abstract, b.abstract);
  EXPECT_EQ(a.references, b.references);
}

// Serializes one meta with writeMetaRecord and returns its bytes, which the tests use to build
// streams and files.
std::string recordOf(const DocumentMeta& m) {
  std::ostringstream out;
  velq::writeMetaRecord(out, m);
  return out.str();
}

// A segment's page records are made together (OffloadedRecords): each page
// still reads its own text once, by path or through the shared descriptor,
// across allocation chunks, and a page kept after everything else of its
// segment is gone still reads.
TEST(Document, RecordsMadeTogetherReadTheirOwnPages) {
  // 2500 pages are laid out back to back after a 4-byte head; pages 7, 507, 1007 and so on are
  // long, and the rest are short.
  TempDir dir;
  const std::string path = (dir / "forward_index").string();
  std::string file = "head";
  std::vector<std::pair<uint64_t, std::string>> placed;  // offset, text
  for (int i = 0; i < 2500; ++i) {
    const std::string text = i % 500 == 7 ? longText() + std::to_string(i) : "page " + std::to_string(i);
    uint8_t codec = 0;
    const std::string stored = TextCodec::compressText(text, codec);
    placed.emplace_back(file.size(), text);
    file += stored;
  }
  velq::test::write_file(path, file);
  // A page's stored size is the distance to the next page's offset, or to the end of the file for
  // the last page.
  const auto sizeOf = [&](size_t i) {
    const uint64_t end = i + 1 < placed.size() ? placed[i + 1].first : file.size();
    return static_cast<uint32_t>(end - placed[i].first);
  };
  // Runs compressText again only to learn which codec it picks for the text.
  const auto codecOf = [](const std::string& text) {
    uint8_t codec = 0;
    TextCodec::compressText(text, codec);
    return codec;
  };

  for (const bool byPath : {true, false}) {
    SCOPED_TRACE(byPath ? "by path" : "by descriptor");
    // Records made by path keep the path and no open file; records made from an open ReadOnlyFile
    // keep the file and an empty path, as the checks below confirm.
    auto records = byPath ? velq::OffloadedRecords::create(path, nullptr)
                          : velq::OffloadedRecords::create("", velq::platform::ReadOnlyFile::open(path));
    std::vector<Document> pages(placed.size());
    for (size_t i = 0; i < placed.size(); ++i) {
      const std::string& text = placed[i].second;
      pages[i].offloaded = records->add(placed[i].first, sizeOf(i), codecOf(text),
                                        static_cast<uint32_t>(text.size()));
    }
    EXPECT_EQ(records->size(), placed.size());
    EXPECT_EQ(pages[0].offloaded->path.str(), byPath ? path : "");
    EXPECT_EQ(static_cast<bool>(pages[0].offloaded->file), !byPath);
    const uint64_t readsBefore = velq::offloadedTextReads();
    // The chosen pages sit on both sides of the 1024 and 2048 boundaries, and include the first
    // page, the last page and long page 7.
    for (size_t i : {size_t{0}, size_t{7}, size_t{1023}, size_t{1024}, size_t{2047}, size_t{2048}, size_t{2499}})
      EXPECT_EQ(getDocText(&pages[i]), placed[i].second) << i;
    // Reading page 7 a second time comes from memory: seven distinct pages cost exactly seven file
    // reads.
    EXPECT_EQ(getDocText(&pages[7]), placed[7].second);
    EXPECT_EQ(velq::offloadedTextReads() - readsBefore, 7u);

    // kept holds its own pointer to its record; after the batch and every other page are dropped,
    // its text must still read.
    const Document kept = pages[1500];
    records.reset();
    pages.clear();
    EXPECT_EQ(getDocText(&kept), placed[1500].second);
  }

  // Records made one by one from the same path (a segment's metas) hold it
  // once; another path is its own.
  const Document::OffloadedRecord a(path, 0, 4), b(path, 4, 4), other(path + "2", 0, 4);
  // Records built one by one from the same path share a single stored copy of it, so both refer to
  // the same string object.
  EXPECT_EQ(&a.path.str(), &b.path.str());
  EXPECT_EQ(other.path.str(), path + "2");
  EXPECT_EQ(a.path.str(), path);
}

TEST(DocumentMetaRecord, RoundTripsListItemsWithSpaces) {
  const DocumentMeta m = sampleMeta();
  const std::string bytes = recordOf(m);
  // Two copies of the record share one budget, which checks that each read takes exactly its own
  // bytes and ends at 0.
  std::istringstream in(bytes + bytes);
  uint64_t left = 2 * bytes.size();
  DocumentMeta a, b;
  ASSERT_TRUE(velq::readMetaRecord(in, a, left));
  ASSERT_TRUE(velq::readMetaRecord(in, b, left));
  EXPECT_EQ(left, 0u);
  expectSameFields(a, m);
  expectSameFields(b, m);
  EXPECT_EQ(a.creators, (List{"Jane Doe", "Smith"}));
}

// Records written with plain space-joined lists read as they always did.
TEST(DocumentMetaRecord, ReadsSpaceJoinedListStrings) {
  // Hand-writes a record: id 3, hash, key, file name, totalPages 1, then eleven strings whose
  // lists are joined with spaces.
  std::ostringstream out;
  BinaryIO::writeValue<int32_t>(out, 3);
  for (const char* s : {"hash", "key", "file"}) BinaryIO::writeString(out, s);
  BinaryIO::writeValue<int32_t>(out, 1);
  // title, creators, keywords, tags, notes, annotation, collections, ...
  for (const char* s : {"T", "Doe  Roe", "one ", "", " lead", "", "c1 c2", "", "", "", ""})
    BinaryIO::writeString(out, s);
  std::istringstream in(out.str());
  uint64_t left = out.str().size();
  DocumentMeta m;
  ASSERT_TRUE(velq::readMetaRecord(in, m, left));
  // Lists split on every single space. The double space gives an empty middle item, the trailing
  // space adds nothing, the leading space gives an empty first item, and an empty string gives no
  // items.
  EXPECT_EQ(m.creators, (List{"Doe", "", "Roe"}));
  EXPECT_EQ(m.keywords, (List{"one"}));
  EXPECT_TRUE(m.tags.empty());
  EXPECT_EQ(m.notes, (List{"", "lead"}));
  EXPECT_EQ(m.collections, (List{"c1", "c2"}));
}

TEST(DocumentMetaRecord, TruncatedOrOversizedRecordsStopTheParse) {
  const DocumentMeta m = sampleMeta();
  const std::string bytes = recordOf(m);
  // Cut inside the title: the fields before it are read, the rest keep their defaults.
  const size_t titleStart = 4 + (4 + m.fileHash.size()) + (4 + m.key.size()) + (4 + m.fileName.size()) + 4;
  {
    // titleStart covers the id, three length-prefixed strings and totalPages; adding 6 cuts inside
    // the title, after its 4-byte length and 2 of the 9 characters of "On Things".
    std::istringstream in(bytes.substr(0, titleStart + 6));
    uint64_t left = titleStart + 6;
    DocumentMeta got;
    EXPECT_FALSE(velq::readMetaRecord(in, got, left));
    // Fields are stored as they are parsed, so the ones before the cut keep their values.
    EXPECT_EQ(got.fileName, "paper.pdf");
    EXPECT_EQ(got.totalPages, 12);
    EXPECT_EQ(got.title, "");
    EXPECT_TRUE(got.creators.empty());
  }
  // Every cut is refused; a 4 GiB length is refused without allocating it.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    std::istringstream in(bytes.substr(0, cut));
    uint64_t left = cut;
    DocumentMeta got, stub;
    EXPECT_FALSE(velq::readMetaRecord(in, got, left)) << cut;
    std::istringstream in2(bytes.substr(0, cut));
    left = cut;
    // The stub reader must also refuse every cut, and must give the budget back unchanged.
    EXPECT_FALSE(velq::readMetaStub(in2, stub, left)) << cut;
    EXPECT_EQ(left, cut);
  }
  std::string huge = bytes;
  // Overwrites the fileHash length that follows the 4-byte id with 0xFFFFFFFF, so the id is read
  // but fileHash stays empty.
  huge.replace(4, 4, std::string("\xFF\xFF\xFF\xFF", 4));
  std::istringstream in(huge);
  uint64_t left = huge.size();
  DocumentMeta got;
  EXPECT_FALSE(velq::readMetaRecord(in, got, left));
  EXPECT_EQ(got.id, 17);
  EXPECT_EQ(got.fileHash, "");
}

TEST(DocumentMetaRecord, OffloadedMetaLoadsOnFirstUse) {
  TempDir dir;
  const std::string path = (dir / "doc_meta").string();
  DocumentMeta first = sampleMeta();
  DocumentMeta second = sampleMeta();
  second.id = 18;
  second.fileHash = "sha256:def";
  second.title = "Second";
  const std::string bytes = recordOf(first) + recordOf(second);
  velq::test::write_file(path, bytes);

  // The offloaded load: stubs with id and fileHash, and where each record lies.
  std::ifstream file(path, std::ios::binary);
  // bytesRemaining gives the file's size, and each record starts at size minus the budget left
  // before it is read.
  const uint64_t size = BinaryIO::bytesRemaining(file);
  uint64_t left = size;
  std::vector<DocumentMeta> stubs;
  while (left > 0) {
    const uint64_t start = size - left;
    DocumentMeta stub;
    ASSERT_TRUE(velq::readMetaStub(file, stub, left));
    // The stored size is the budget the stub read used up, which is the whole record, since the
    // second stub begins right where the first record ends.
    stub.offloaded = std::make_shared<Document::OffloadedRecord>(
        path, start, static_cast<uint32_t>(size - left - start));
    stubs.push_back(std::move(stub));
  }
  ASSERT_EQ(stubs.size(), 2u);
  EXPECT_EQ(stubs[1].id, 18);
  EXPECT_EQ(stubs[1].fileHash, "sha256:def");
  // A stub fills only id and fileHash; the title stays empty until the meta is loaded.
  EXPECT_EQ(stubs[1].title, "");
  EXPECT_EQ(stubs[1].offloaded->offset, recordOf(first).size());

  std::vector<std::thread> threads;
  std::latch start(4);
  // Four threads call ensureMetaLoaded at the same moment, and each must see the full title when
  // its call returns.
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      start.arrive_and_wait();
      velq::ensureMetaLoaded(stubs[1]);
      EXPECT_EQ(stubs[1].title, "Second");
    });
  for (auto& t : threads) t.join();
  expectSameFields(stubs[1], second);
  EXPECT_TRUE(stubs[1].offloaded);  // the meta keeps its record

  // Loaded once: a changed file does not change the meta.
  velq::test::write_file(path, "");
  velq::ensureMetaLoaded(stubs[1]);
  EXPECT_EQ(stubs[1].title, "Second");

  // A meta whose file is gone keeps its stub fields.
  velq::ensureMetaLoaded(stubs[0]);
  // The file is empty now, so loading the first stub finds nothing and its stub fields remain.
  EXPECT_EQ(stubs[0].id, 17);
  EXPECT_EQ(stubs[0].fileHash, "sha256:abc");
  EXPECT_EQ(stubs[0].title, "");
}

TEST(DocumentMetaRecord, OffloadedMetaCutShortKeepsWhatCouldBeRead) {
  TempDir dir;
  const std::string path = (dir / "doc_meta").string();
  const DocumentMeta m = sampleMeta();
  const std::string bytes = recordOf(m);
  velq::test::write_file(path, bytes.substr(0, bytes.size() - 3));  // references cut
  DocumentMeta stub;
  stub.id = 17;
  stub.fileHash = "sha256:abc";
  stub.offloaded = std::make_shared<Document::OffloadedRecord>(path, 0, static_cast<uint32_t>(bytes.size()));
  // The record claims the full size while the file is 3 bytes short: the fields before references
  // load, and references stays empty.
  velq::ensureMetaLoaded(stub);
  EXPECT_EQ(stub.abstract, "Abstract.");
  EXPECT_EQ(stub.references, "");
  EXPECT_EQ(stub.creators, m.creators);
}

}  // namespace
