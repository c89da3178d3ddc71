/*
 * Tests the step that turns parsed PDF pages into index entries, and the in-process path that
 * loads, reads and indexes a PDF file. Files sit under storage/<item>/, so each document's item
 * key comes from its folder. A file is known by the SHA-256 of its bytes, so indexing the same
 * file twice adds nothing the second time. Each failure, whether a load failure (-1) or any other
 * failure (-2), must leave the document count unchanged.
 */
#include "ingest/pdf_indexing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "common/file_util.h"
#include "indexed_pages.h"
#include "ingest/item_metadata.h"
#include "support/fifo.h"
#include "support/pdf_writer.h"
#include "support/temp_dir.h"
#include "textindex/document.h"
#include "textindex/global_indexes.h"
#include "textindex/inverted_index.h"

namespace {

using velq::PdfPage;
using velq::test::TempDir;
using velq::test::write_file;

using velq::test::IndexedPage;

// Lists the pages the given index holds under one file key, through the shared test helper.
std::vector<IndexedPage> pages_with_key(InvertedIndex& index, const std::string& fileKey) {
  return velq::test::pages_with_file_key(index, fileKey);
}

// Each test writes a PDF of its own content, so file keys never collide with
// another test's in the process-wide indexes.
std::string write_item_pdf(const TempDir& dir, const std::string& item, const std::string& marker) {
  // The folder under storage names the item whose pushed metadata the indexer looks up.
  auto path = dir / "storage" / item / "paper.pdf";
  write_file(path, velq::test::build_pdf_of_pages({{"Page one " + marker}, {"Page two " + marker}}));
  return path.string();
}

TEST(ApplyParsedPdf, AddsPagesOnceWithRealNumbersAndPushedMetadata) {
  TempDir dir;
  std::string path = write_item_pdf(dir, "ITEMKEY1", "apply-once");
  {
    // Pushed metadata sits in a shared map keyed by item key, so it is written under this mutex.
    std::lock_guard lock(g_extra_meta_mutex);
    DocumentMeta pushed;
    pushed.key = "ITEMKEY1";
    pushed.abstract = "An abstract";
    pushed.creators = {"Jane Doe", "Li Wei"};
    pushed.tags = {"physics"};
    // Set so the test can see that fields beyond the descriptive ones are not copied into page
    // metadata.
    pushed.publisher = "ignored";
    extraDocsMeta["ITEMKEY1"] = pushed;
  }
  // Pages 1 and 3: the gap shows that numbers come from the parsed pages and are not renumbered.
  std::vector<PdfPage> pages = {{1, "first page text\n"}, {3, "third page text\n"}};
  int before = get_total_docs();

  // The return is the number of pages added: 2 on the first call, and 0 on the second because the
  // file's key is already indexed.
  EXPECT_EQ(apply_parsed_pdf(path, "paper.pdf", false, "A Title", pages), 2);
  EXPECT_EQ(apply_parsed_pdf(path, "paper.pdf", false, "A Title", pages), 0) << "indexed once per file";
  EXPECT_EQ(get_total_docs(), before + 1);

  // Pages are looked up by the hash of the file, not by its path or name.
  std::string key = getFileSHA256(path);
  auto indexed = pages_with_key(mydocs_text_index(), key);
  ASSERT_EQ(indexed.size(), 2u);
  EXPECT_EQ(indexed[0].pageNumber, 1);
  EXPECT_EQ(indexed[1].pageNumber, 3) << "a page keeps its number in the PDF";
  EXPECT_EQ(indexed[0].text, "first page text\n");
  const DocumentMeta& meta = *indexed[0].meta;
  EXPECT_EQ(meta.key, "ITEMKEY1");
  EXPECT_EQ(meta.fileName, "paper.pdf");
  EXPECT_EQ(meta.title, "A Title");
  // totalPages is 2, the count of pages passed in, not the highest page number, 3.
  EXPECT_EQ(meta.totalPages, 2);
  EXPECT_EQ(meta.abstract, "An abstract");
  EXPECT_EQ(meta.creators, (std::vector<std::string>{"Jane Doe", "Li Wei"}));
  EXPECT_EQ(meta.tags, std::vector<std::string>{"physics"});
  EXPECT_TRUE(meta.publisher.empty()) << "only the descriptive fields are copied";
  EXPECT_EQ(indexed[1].meta->id, meta.id);
}

TEST(ApplyParsedPdf, RecordsNothingForEmptyPagesOrUnreadableFiles) {
  TempDir dir;
  std::string path = write_item_pdf(dir, "ITEMKEY2", "apply-nothing");
  std::string key = getFileSHA256(path);
  int before = get_total_docs();
  // An empty page list and a missing file both add nothing and return 0.
  EXPECT_EQ(apply_parsed_pdf(path, "paper.pdf", false, "", {}), 0);
  EXPECT_EQ(apply_parsed_pdf((dir / "missing.pdf").string(), "missing.pdf", false, "", {{1, "x"}}), 0);
  EXPECT_EQ(get_total_docs(), before);
  {
    EXPECT_FALSE(velq::file_indexed(mydocs_text_index(), key)) << "empty pages claim no key";
    EXPECT_FALSE(velq::file_indexed(mydocs_text_index(), "Error: Could not open file"));
  }
  // The file is still indexed when its pages arrive later.
  EXPECT_EQ(apply_parsed_pdf(path, "paper.pdf", false, "", {{1, "late\n"}}), 1);
}

TEST(ApplyParsedPdf, PrivateFilesGoToThePrivateIndex) {
  TempDir dir;
  std::string path = write_item_pdf(dir, "ITEMKEY3", "apply-private");
  // The true flag sends the pages to the private index only.
  EXPECT_EQ(apply_parsed_pdf(path, "paper.pdf", true, "", {{1, "private text\n"}}), 1);
  std::string key = getFileSHA256(path);
  EXPECT_EQ(pages_with_key(mydocs_private_text_index(), key).size(), 1u);
  EXPECT_TRUE(pages_with_key(mydocs_text_index(), key).empty());
}

TEST(ParsePdfFileInProcess, IndexesKeptPagesWithReferencesAndTotalPages) {
  TempDir dir;
  auto path = dir / "storage" / "ITEMKEY4" / "study.pdf";
  write_file(path, velq::test::build_pdf_of_pages({
                       {"In-process indexing study", "Body text of the study inproc-marker"},
                       {"More body text"},
                       {"References", "[1] A. Author. A cited work. 2020."},
                   }));
  std::vector<std::string> chunks;
  // Parsed in this process, the pages go straight to the index, so no chunks are returned.
  ASSERT_EQ(parse_pdf_file("study", false, path.string(), chunks), 0);
  EXPECT_TRUE(chunks.empty());
  EXPECT_EQ(parse_pdf_file("study", false, path.string(), chunks), 0) << "already indexed";

  auto indexed = pages_with_key(mydocs_text_index(), getFileSHA256(path.string()));
  ASSERT_EQ(indexed.size(), 2u) << "the references page is cut";
  EXPECT_EQ(indexed[0].pageNumber, 1);
  EXPECT_EQ(indexed[1].pageNumber, 2);
  const DocumentMeta& meta = *indexed[0].meta;
  // The count still includes the cut references page, whose text goes into meta.references.
  EXPECT_EQ(meta.totalPages, 3);
  EXPECT_EQ(meta.fileName, "study");
  EXPECT_EQ(meta.key, "ITEMKEY4");
  EXPECT_NE(meta.references.find("A cited work"), std::string::npos);
}

TEST(ParsePdfFileInProcess, FailuresRecordNothing) {
  TempDir dir;
  write_file(dir / "x" / "broken.pdf", "%PDF-1.4 this is not a PDF at all, only its first line");
  std::vector<std::string> chunks;
  int before = get_total_docs();
  // A file that starts like a PDF but does not load returns -1; a missing one returns -2.
  EXPECT_EQ(parse_pdf_file("broken", false, (dir / "x" / "broken.pdf").string(), chunks), -1);
  EXPECT_EQ(parse_pdf_file("gone", false, (dir / "x" / "gone.pdf").string(), chunks), -2);
  EXPECT_EQ(get_total_docs(), before);
}

TEST(ParsePdfFileInProcess, FifoNamedLikeAPdfIsRefusedWithoutBlocking) {
  TempDir dir;
  auto fifo = dir / "storage" / "ITEMKEY5" / "x.pdf";
  // Opening a FIFO for reading would block until a writer appears; the helper checks that the call
  // returns with none.
  velq::test::make_fifo(fifo);
  std::vector<std::string> chunks;
  int before = get_total_docs();
  int result = 0;
  EXPECT_TRUE(velq::test::returns_without_a_writer(
      fifo, [&] { result = parse_pdf_file("x.pdf", false, fifo.string(), chunks); }));
  EXPECT_EQ(result, -2);
  EXPECT_EQ(get_total_docs(), before);
}

// A failure while the pages are read must leave the file unclaimed and
// uncounted, so that the next attempt indexes it.
TEST(ParsePdfFileInProcess, FailureWhileReadingLeavesTheFileToIndexLater) {
  TempDir dir;
  std::string path = write_item_pdf(dir, "ITEMKEY6", "read-fails-once");
  std::string key = getFileSHA256(path);
  int before = get_total_docs();
  // The reader is passed in, so a throw can be forced once the document exists; it comes back as
  // -2 rather than an exception.
  int result = index_pdf_in_process("paper.pdf", false, path, [](const velq::PdfDocument&, const std::string&)
                                                                  -> velq::PdfReading {
    throw std::runtime_error("page text failed");
  });
  EXPECT_EQ(result, -2);
  EXPECT_EQ(get_total_docs(), before);
  {
    EXPECT_FALSE(velq::file_indexed(mydocs_text_index(), key));
  }
  std::vector<std::string> chunks;
  // A normal parse afterwards indexes both pages and counts the document once.
  ASSERT_EQ(parse_pdf_file("paper.pdf", false, path, chunks), 0);
  EXPECT_EQ(get_total_docs(), before + 1);
  EXPECT_EQ(pages_with_key(mydocs_text_index(), key).size(), 2u);
}

}  // namespace
