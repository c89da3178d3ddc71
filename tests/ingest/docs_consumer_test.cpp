// One batch through the documents consumer, with PDF worker processes (the
// real worker and the fake one) and without, into the process-wide indexes.

#include "ingest/docs_consumer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/file_util.h"
#include "indexed_pages.h"
#include "ingest/folder_scan.h"
#include "ingest/item_metadata.h"
#include "ingest/pdf_worker_slots.h"
#include "support/pdf_writer.h"
#include "support/scope_exit.h"
#include "support/storage_fixture.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "textindex/global_indexes.h"

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;
using velq::test::pages_with_file_key;
using velq::test::TempDir;

std::string key_of(const fs::path& file) { return tryFileSHA256(file.string()).value_or("(unreadable)"); }

MyDocsData scan(const fs::path& storage) {
  MyDocsData batch;
  scanDirectory(storage, batch);
  return batch;
}

class DocsConsumer : public ::testing::Test {
 protected:
  void SetUp() override { ::signal(SIGPIPE, SIG_IGN); }
  InvertedIndex& index() { return mydocs_text_index(); }

  // Every row of the fixture is in the index, each file once.
  void expect_fixture_indexed(const velq::test::StorageFixture& f, const std::string& marker) {
    for (size_t i = 0; i < f.pdfs.size(); ++i) {
      auto pages = pages_with_file_key(index(), key_of(f.pdfs[i]));
      ASSERT_EQ(pages.size(), 2u) << f.pdfs[i];
      EXPECT_EQ(pages[0].pageNumber, 1);
      EXPECT_EQ(pages[1].pageNumber, 2);
      EXPECT_NE(pages[1].text.find(marker + " pdf " + std::to_string(i) + " page 2"), std::string::npos);
    }
    EXPECT_EQ(pages_with_file_key(index(), key_of(f.duplicate_pdf)).size(), 2u) << "the copy is the same file";
    auto docx = pages_with_file_key(index(), key_of(f.docx));
    ASSERT_EQ(docx.size(), 1u);
    EXPECT_NE(docx[0].text.find(marker + " docx"), std::string::npos);
    auto pptx = pages_with_file_key(index(), key_of(f.pptx));
    ASSERT_EQ(pptx.size(), 1u);
    EXPECT_NE(pptx[0].text.find(marker + " pptx"), std::string::npos);
    EXPECT_EQ(pages_with_file_key(index(), "zotero:" + f.cache_key).size(), 1u);
  }
};

TEST_F(DocsConsumer, WorkersIndexEveryRowOnceAndASecondBatchAddsNothing) {
  TempDir dir;
  const std::string marker = "consumer-workers-7f3a";
  auto f = velq::test::write_storage_fixture(dir.path(), marker, 3);
  velq::DocsConsumerOptions options;
  options.pdf_worker_program = VELQ_AGENT_BINARY;
  options.indexing_workers = 2;

  MyDocsData batch = scan(f.storage);
  ASSERT_EQ(batch.files.size(), 7u);
  auto summary = velq::process_docs_batch(batch, options);
  EXPECT_EQ(batch.status, "Parsing");
  EXPECT_EQ(summary.pdfRows, 4u);
  EXPECT_EQ(summary.otherRows, 3u);
  EXPECT_EQ(summary.workers, 2);
  EXPECT_EQ(summary.pdfs.indexed, 3u) << "the copy of a PDF is indexed once";
  EXPECT_EQ(summary.pdfs.known, 1u) << "and known by its hash before it is parsed";
  EXPECT_EQ(summary.pdfsParsed, 3u);
  EXPECT_EQ(summary.pdfPages, 6u);
  EXPECT_EQ(summary.pdfsNotRead, 0u);
  expect_fixture_indexed(f, marker);

  index().sealAllForTest();
  const int32_t pagesBefore = index().getView().nextPageId;
  MyDocsData again = scan(f.storage);
  auto second = velq::process_docs_batch(again, options);
  EXPECT_EQ(second.pdfs.indexed, 0u);
  EXPECT_EQ(second.pdfs.known, 4u);
  EXPECT_EQ(second.pdfsParsed, 0u);
  EXPECT_EQ(second.workers, 0) << "nothing to parse: no worker is started";
  index().sealAllForTest();
  EXPECT_EQ(index().getView().nextPageId, pagesBefore) << "nothing is added twice";
}

TEST_F(DocsConsumer, ALostWorkerCostsOnlyItsPdfAndPageNumbersComeFromTheReply) {
  TempDir dir;
  // The fake worker decides by file name; the parent hashes the real files.
  std::vector<std::string> names = {"good1.pdf", "crash.pdf", "nopages.pdf", "good2.pdf", "hang.pdf", "good3.pdf"};
  MyDocsData batch;
  for (const auto& name : names) {
    fs::path path = dir / "folder-x" / name;
    velq::test::write_file(path, "consumer-fake-" + name);
    batch.files.push_back({name, "pdf", path.string()});
  }
  velq::DocsConsumerOptions options;
  options.pdf_worker_program = VELQ_FAKE_PDF_WORKER;
  options.indexing_workers = 1;
  options.pdf_timeout = 500ms;
  auto summary = velq::process_docs_batch(batch, options);
  EXPECT_EQ(summary.workers, 1);
  EXPECT_EQ(summary.pdfs.indexed, 3u);
  EXPECT_EQ(summary.pdfs.failed, 3u);
  EXPECT_EQ(summary.pdfsNotRead, 3u) << "a PDF answered without pages was not read either";
  summary.written = true;
  EXPECT_EQ(velq::batch_done_line(summary, names.size()),
            "[Index] Batch done: 6 files, 1 PDF workers, 6 PDFs parsed; pdf: 3 indexed, 0 known, 3 failed; "
            "6 new PDF pages, 3 PDFs not read");
  for (const char* name : {"good1.pdf", "good2.pdf", "good3.pdf"}) {
    auto pages = pages_with_file_key(index(), key_of(dir / "folder-x" / name));
    ASSERT_EQ(pages.size(), 2u) << name;
    EXPECT_EQ(pages[0].pageNumber, 1) << name;
    EXPECT_EQ(pages[1].pageNumber, 3) << name << ": the PDF's own number, not the position";
    EXPECT_EQ(pages[1].meta->title, std::string("title of ") + name);
  }
  for (const char* name : {"crash.pdf", "nopages.pdf", "hang.pdf"})
    EXPECT_FALSE(velq::test::has_file_key(index(), key_of(dir / "folder-x" / name))) << name << " is tried again later";
}

// A small PDF whose one content stream inflates to far more text than a
// worker may hold: the worker is killed at its bound instead of growing for
// as long as the time limit lets it, the PDF counts as failed, and the next
// PDF gets a new worker.
TEST_F(DocsConsumer, AWorkerPastItsMemoryBoundCostsOnlyItsPdf) {
  TempDir dir;
  const fs::path bomb = dir / "folder-m" / "inflating.pdf";
  const fs::path good = dir / "folder-m" / "zz-after.pdf";
  // Laid out, 64 MiB of text takes the library well over a gigabyte.
  velq::test::write_file(bomb, velq::test::build_inflating_pdf(uint64_t{64} << 20));
  ASSERT_LT(fs::file_size(bomb), 1u << 20);
  velq::test::write_file(good, velq::test::build_pdf_of_pages({{"memory-bound-51c page 1"}, {"page 2"}}));
  MyDocsData batch;
  batch.files.push_back({"inflating.pdf", "pdf", bomb.string()});
  batch.files.push_back({"zz-after.pdf", "pdf", good.string()});

  constexpr uint64_t kBound = uint64_t{256} << 20;
  velq::DocsConsumerOptions options;
  options.pdf_worker_program = VELQ_AGENT_BINARY;
  options.indexing_workers = 1;
  options.pdf_worker_memory_bytes = kBound;
  options.pdf_timeout = 120s;
  testing::internal::CaptureStderr();
  auto summary = velq::process_docs_batch(batch, options);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(summary.workers, 1);
  EXPECT_EQ(summary.pdfs.indexed, 1u);
  EXPECT_EQ(summary.pdfs.failed, 1u);
  EXPECT_EQ(summary.pdfsNotRead, 1u);
  EXPECT_NE(log.find("[Index] PDF worker went over its memory bound ("), std::string::npos) << log;
  EXPECT_NE(log.find(" MiB used, 256 MiB allowed) on " + bomb.string() + "; the file counts as failed"), std::string::npos)
      << log;
  EXPECT_FALSE(velq::test::has_file_key(index(), key_of(bomb)));
  EXPECT_EQ(pages_with_file_key(index(), key_of(good)).size(), 2u) << "a new worker parsed the next PDF";

  // The largest resident set of any child this process has reaped: the
  // worker's own mapped program counts here too, and the kill comes within
  // one look at its memory.
  rusage children{};
  ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &children), 0);
  EXPECT_LT(static_cast<uint64_t>(children.ru_maxrss) * 1024, kBound + (uint64_t{256} << 20));
}

TEST_F(DocsConsumer, WithoutWorkersEveryRowIsIndexedInProcess) {
  struct Case {
    const char* what;
    std::string program;
    int embeddingJobs;
  } cases[] = {
      {"no worker program", "", 6},
  };
  int n = 0;
  for (const Case& c : cases) {
    TempDir dir;
    const std::string marker = "consumer-inprocess-" + std::to_string(n++) + "-b81c";
    auto f = velq::test::write_storage_fixture(dir.path(), marker, 2);
    velq::DocsConsumerOptions options;
    options.pdf_worker_program = c.program;
    std::atomic<int> embeddingJobs{0};
    int table = 0;
    options.vectors.open_table = [&](bool) -> void* { return &table; };
    options.vectors.queue_embeddings = [&](void* t, std::vector<std::string> chunks) {
      EXPECT_EQ(t, &table);
      EXPECT_TRUE(chunks.empty());
      ++embeddingJobs;
    };
    // An item folder without a cache file: its PDF is parsed here too.
    const std::string itemKey = "INPROC0" + std::to_string(n);
    velq::test::write_file(f.storage / itemKey / "paper.pdf",
                           velq::test::build_pdf_of_pages({{marker + " item page 1"}, {"item page 2"}}));
    MyDocsData batch = scan(f.storage);
    auto summary = velq::process_docs_batch(batch, options);
    EXPECT_EQ(summary.workers, 0) << c.what;
    EXPECT_EQ(summary.pdfsNotRead, 0u) << c.what;
    EXPECT_EQ(summary.itemPdfs.indexed, 1u) << c.what;
    expect_fixture_indexed(f, marker);
    auto item = pages_with_file_key(index(), "zotero:" + itemKey);
    ASSERT_EQ(item.size(), 2u) << c.what;
    EXPECT_NE(item[0].text.find(marker + " item page 1"), std::string::npos);
    EXPECT_EQ(embeddingJobs, c.embeddingJobs) << c.what << ": one per PDF parsed in process and per other row";
  }
}

// A worker program is set but cannot be started (gone after an upgrade, say):
// no PDF is parsed in the service, where one that crashes or hangs the PDF
// library would take it down; they wait for the next scan, named in one
// line, and the batch's other rows are indexed.
TEST_F(DocsConsumer, AWorkerThatCannotStartLeavesPdfsForTheNextScan) {
  TempDir dir;
  const std::string marker = "consumer-nostart-e42a";
  auto f = velq::test::write_storage_fixture(dir.path(), marker, 2);
  velq::test::write_file(f.storage / "NOSTART1" / "paper.pdf",
                         velq::test::build_pdf_of_pages({{marker + " item page 1"}, {"item page 2"}}));
  const std::string program = "/nonexistent/velquarin-worker";
  velq::DocsConsumerOptions options;
  options.pdf_worker_program = program;
  std::atomic<int> embeddingJobs{0};
  int table = 0;
  options.vectors.open_table = [&](bool) -> void* { return &table; };
  options.vectors.queue_embeddings = [&](void*, std::vector<std::string>) { ++embeddingJobs; };
  MyDocsData batch = scan(f.storage);
  ::testing::internal::CaptureStdout();
  auto summary = velq::process_docs_batch(batch, options);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(summary.workers, 0);
  EXPECT_EQ(summary.pdfsParsed, 0u);
  EXPECT_EQ(summary.pdfs.known, 1u) << "the copy, by its hash";
  EXPECT_EQ(summary.pdfs.failed, 2u);
  EXPECT_EQ(summary.itemPdfs.failed, 1u);
  EXPECT_EQ(summary.pdfsNotRead, 3u);
  EXPECT_EQ(summary.pdfPages, 0u);
  EXPECT_EQ(summary.docx.indexed, 1u);
  EXPECT_EQ(summary.pptx.indexed, 1u);
  const std::string line = "[Index] Cannot start the PDF worker \"" + program + "\" (";
  ASSERT_NE(out.find(line), std::string::npos) << out;
  EXPECT_EQ(out.find(line, out.find(line) + 1), std::string::npos) << "one line: " << out;
  EXPECT_NE(out.find("): 3 PDFs are left for the next scan"), std::string::npos) << out;
  for (const auto& pdf : f.pdfs) EXPECT_FALSE(velq::test::has_file_key(index(), key_of(pdf))) << pdf;
  EXPECT_FALSE(velq::test::has_file_key(index(), "zotero:NOSTART1"));
  EXPECT_EQ(pages_with_file_key(index(), key_of(f.docx)).size(), 1u);
  EXPECT_EQ(pages_with_file_key(index(), key_of(f.pptx)).size(), 1u);
  EXPECT_EQ(pages_with_file_key(index(), "zotero:" + f.cache_key).size(), 1u);
  EXPECT_EQ(embeddingJobs, 3) << "the other rows only";
}

TEST_F(DocsConsumer, ABatchWithoutPdfsStartsNoWorker) {
  TempDir dir;
  auto f = velq::test::write_storage_fixture(dir.path(), "consumer-nopdf-c0d2", 0);
  velq::DocsConsumerOptions options;
  options.pdf_worker_program = VELQ_AGENT_BINARY;
  MyDocsData batch = scan(f.storage);
  auto summary = velq::process_docs_batch(batch, options);
  EXPECT_EQ(summary.workers, 0);
  EXPECT_EQ(summary.otherRows, 3u);
  EXPECT_EQ(pages_with_file_key(index(), key_of(f.docx)).size(), 1u);
}

// Pushes one item's metadata, with a title of its own.
void push_item(const std::string& key, const std::string& title) {
  getExtraDocsMeta(nlohmann::json::parse(R"([{"key":")" + key + R"(","title":")" + title + R"(","abstractNote":")" +
                                         std::string(120, 'a') +
                                         R"(","annotation":"","creators":["Ada"],"notes":null,"tags":["t"],
                                             "collections":null}])"),
                   "");
}

std::vector<int32_t> numbers(const std::vector<velq::test::IndexedPage>& pages) {
  std::vector<int32_t> out;
  for (const auto& page : pages) out.push_back(page.pageNumber);
  return out;
}

// An item folder without a cache file is indexed from its PDFs, parsed by the
// workers: one item, its PDFs' pages in name order, page numbers counting on.
TEST_F(DocsConsumer, ItemFolderPdfsWithoutACacheFileAreIndexedAsTheirItem) {
  TempDir dir;
  const fs::path storage = dir / "storage";
  velq::test::PdfSpec one;
  one.title = "Sparse routing for small models";
  one.pages = {velq::test::page_of_lines({"item-pdf-9e1 one first"}), velq::test::page_of_lines({"one second"})};
  velq::test::write_file(storage / "ITEMPDF1" / "paper.pdf", velq::test::build_pdf(one));
  // Written in the opposite order to their names.
  velq::test::write_file(storage / "ITEMPDF2" / "b-second.pdf",
                         velq::test::build_pdf_of_pages({{"item-pdf-9e1 b one"}, {"b two"}, {"b three"}}));
  velq::test::write_file(storage / "ITEMPDF2" / "a-first.pdf",
                         velq::test::build_pdf_of_pages({{"item-pdf-9e1 a one"}, {"a two"}}));
  push_item("ITEMPDF2", "The Pushed Title");

  velq::DocsConsumerOptions options;
  options.pdf_worker_program = VELQ_AGENT_BINARY;
  options.indexing_workers = 2;
  MyDocsData batch = scan(storage);
  ASSERT_EQ(batch.files.size(), 3u);
  auto summary = velq::process_docs_batch(batch, options);
  EXPECT_EQ(summary.itemPdfs.indexed, 3u);
  EXPECT_EQ(summary.itemPdfs.failed, 0u);
  EXPECT_EQ(summary.pdfsParsed, 3u);
  EXPECT_EQ(summary.pdfPages, 7u);

  auto first = pages_with_file_key(index(), "zotero:ITEMPDF1");
  ASSERT_EQ(numbers(first), (std::vector<int32_t>{1, 2}));
  EXPECT_NE(first[0].text.find("item-pdf-9e1 one first"), std::string::npos);
  EXPECT_EQ(first[0].meta->title, "Sparse routing for small models") << "nothing pushed: the detected title";
  EXPECT_EQ(first[0].meta->key, "ITEMPDF1");
  EXPECT_EQ(first[0].meta->fileName, "paper.pdf");
  EXPECT_EQ(first[0].meta->totalPages, 2);

  auto second = pages_with_file_key(index(), "zotero:ITEMPDF2");
  ASSERT_EQ(numbers(second), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  EXPECT_NE(second[0].text.find("a one"), std::string::npos);
  EXPECT_NE(second[2].text.find("b one"), std::string::npos);
  EXPECT_EQ(second[0].meta->title, "The Pushed Title");
  EXPECT_EQ(second[0].meta->creators, std::vector<std::string>{"Ada"});
  EXPECT_EQ(second[0].meta->totalPages, 5);

  // A cache file that appears later adds nothing to an item indexed already.
  velq::test::write_file(storage / "ITEMPDF1" / ".zotero-ft-cache", "item-pdf-9e1 cache text");
  MyDocsData again = scan(storage);
  auto rescan = velq::process_docs_batch(again, options);
  EXPECT_EQ(rescan.cacheFiles.known, 1u);
  EXPECT_EQ(rescan.itemPdfs.known, 2u);
  EXPECT_EQ(rescan.pdfsParsed, 0u);
  EXPECT_EQ(pages_with_file_key(index(), "zotero:ITEMPDF1").size(), 2u);
}

// Known files are found by their hash: a rescan sends no PDF to a worker.
TEST_F(DocsConsumer, ARescanSendsNoKnownPdfToAWorker) {
  TempDir dir;
  const fs::path worker = dir / "worker";
  fs::create_symlink(VELQ_FAKE_PDF_WORKER, worker);
  velq::test::write_file(dir / "worker.requests", "");
  const fs::path storage = dir / "storage";
  velq::test::write_file(storage / "doc-0001" / "r1.pdf", "rescan-5b7 one");
  velq::test::write_file(storage / "doc-0002" / "r2.pdf", "rescan-5b7 two");
  velq::test::write_file(storage / "RESCANA1" / "x.pdf", "rescan-5b7 x");
  velq::test::write_file(storage / "RESCANA1" / "y.pdf", "rescan-5b7 y");
  velq::test::write_file(storage / "RESCANA2" / "z.pdf", "rescan-5b7 z");
  velq::DocsConsumerOptions options;
  options.pdf_worker_program = worker.string();
  options.indexing_workers = 2;

  MyDocsData batch = scan(storage);
  auto first = velq::process_docs_batch(batch, options);
  EXPECT_EQ(first.pdfs.indexed, 2u);
  EXPECT_EQ(first.itemPdfs.indexed, 3u);
  std::string sent = velq::test::read_file(dir / "worker.requests");
  EXPECT_EQ(std::count(sent.begin(), sent.end(), '\n'), 5) << sent;
  // The fake worker numbers its pages 1 and 3: y.pdf counts on from x.pdf's 3.
  EXPECT_EQ(numbers(pages_with_file_key(index(), "zotero:RESCANA1")), (std::vector<int32_t>{1, 3, 4, 6}));

  velq::test::write_file(dir / "worker.requests", "");
  MyDocsData again = scan(storage);
  auto second = velq::process_docs_batch(again, options);
  EXPECT_EQ(velq::test::read_file(dir / "worker.requests"), "");
  EXPECT_EQ(second.workers, 0);
  EXPECT_EQ(second.pdfsParsed, 0u);
  EXPECT_EQ(second.pdfs.known, 2u);
  EXPECT_EQ(second.itemPdfs.known, 3u);
  EXPECT_EQ(second.pdfsNotRead, 0u);
}

// An item is indexed from its other PDFs both when one of its PDFs cannot be
// parsed and when its worker is lost on one: either would fail again.
TEST_F(DocsConsumer, ItemPdfsThatFailLeaveOnlyThemselvesOut) {
  TempDir dir;
  const fs::path storage = dir / "storage";
  velq::test::write_file(storage / "FAILITM1" / "a.pdf", "fail-item-3d1 a");
  velq::test::write_file(storage / "FAILITM1" / "b-crash.pdf", "fail-item-3d1 b");
  velq::test::write_file(storage / "FAILITM2" / "a.pdf", "fail-item-3d1 c");
  velq::test::write_file(storage / "FAILITM2" / "b-nopages.pdf", "fail-item-3d1 d");
  velq::DocsConsumerOptions options;
  options.pdf_worker_program = VELQ_FAKE_PDF_WORKER;
  options.indexing_workers = 1;
  MyDocsData batch = scan(storage);
  auto summary = velq::process_docs_batch(batch, options);
  EXPECT_EQ(summary.pdfsNotRead, 2u);
  EXPECT_EQ(summary.itemPdfs.indexed, 2u);
  EXPECT_EQ(summary.itemPdfs.failed, 2u);
  EXPECT_EQ(numbers(pages_with_file_key(index(), "zotero:FAILITM1")), (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(numbers(pages_with_file_key(index(), "zotero:FAILITM2")), (std::vector<int32_t>{1, 3}));
}

// A PDF whose worker crashed or hung on it is counted failed, its item is
// indexed from its other PDFs, and the same bytes are never sent to a worker
// again: the rescan starts no worker at all.
TEST_F(DocsConsumer, APdfThatLostItsWorkerIsNotSentAgain) {
  TempDir dir;
  const fs::path worker = dir / "worker";
  fs::create_symlink(VELQ_FAKE_PDF_WORKER, worker);
  velq::test::write_file(dir / "worker.requests", "");
  const fs::path storage = dir / "storage";
  velq::test::write_file(storage / "LOSTITM1" / "a.pdf", "lost-7c2 a");
  velq::test::write_file(storage / "LOSTITM1" / "b-hang.pdf", "lost-7c2 b");
  velq::test::write_file(storage / "LOSTITM2" / "a-crash.pdf", "lost-7c2 c");
  velq::test::write_file(storage / "LOSTITM2" / "b.pdf", "lost-7c2 d");
  velq::test::write_file(storage / "LOSTITM3" / "only-crash.pdf", "lost-7c2 e");
  velq::test::write_file(storage / "doc-0001" / "loose-hang.pdf", "lost-7c2 f");
  velq::DocsConsumerOptions options;
  options.pdf_worker_program = worker.string();
  options.indexing_workers = 2;
  options.pdf_timeout = 500ms;

  MyDocsData batch = scan(storage);
  ASSERT_EQ(batch.files.size(), 6u);
  auto first = velq::process_docs_batch(batch, options);
  first.written = true;
  EXPECT_EQ(velq::batch_done_line(first, batch.files.size()),
            "[Index] Batch done: 6 files, 2 PDF workers, 6 PDFs parsed; pdf: 0 indexed, 0 known, 1 failed; "
            "item pdf: 2 indexed, 0 known, 3 failed; 4 new PDF pages, 4 PDFs not read");
  EXPECT_EQ(numbers(pages_with_file_key(index(), "zotero:LOSTITM1")), (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(numbers(pages_with_file_key(index(), "zotero:LOSTITM2")), (std::vector<int32_t>{1, 3}));
  EXPECT_FALSE(velq::test::has_file_key(index(), "zotero:LOSTITM3")) << "nothing of it could be read";

  velq::test::write_file(dir / "worker.requests", "");
  MyDocsData again = scan(storage);
  auto second = velq::process_docs_batch(again, options);
  EXPECT_EQ(velq::test::read_file(dir / "worker.requests"), "");
  second.written = true;
  EXPECT_EQ(velq::batch_done_line(second, again.files.size()),
            "[Index] Batch done: 6 files, 0 PDF workers, 0 PDFs parsed; pdf: 0 indexed, 0 known, 1 failed; "
            "item pdf: 0 indexed, 4 known, 1 failed; 0 new PDF pages, 2 PDFs not read");
}

// A reference cut at the end of an item's first PDF leaves a gap: the second
// PDF's pages are numbered on from the first PDF's page count, whether the
// PDFs are parsed by workers or in this process.
TEST_F(DocsConsumer, LaterItemPdfsCountOnFromThePageCountNotTheKeptPages) {
  struct Case {
    const char* key;
    std::string program;
  } cases[] = {{"REFCUTW1", VELQ_AGENT_BINARY}, {"REFCUTP1", ""}};
  for (const Case& c : cases) {
    TempDir dir;
    const fs::path storage = dir / "storage";
    const std::string marker = std::string("refcut-4a9 ") + c.key;
    velq::test::write_file(storage / c.key / "1-first.pdf",
                           velq::test::build_pdf_of_pages({{marker + " first one"},
                                                           {"first two"},
                                                           {"first three"},
                                                           {"first four"},
                                                           {"References", "[1] A. Author. A title."},
                                                           {"[2] B. Author. Another title."}}));
    velq::test::write_file(storage / c.key / "2-second.pdf",
                           velq::test::build_pdf_of_pages({{marker + " second one"}, {"second two"}, {"second three"}}));
    velq::DocsConsumerOptions options;
    options.pdf_worker_program = c.program;
    MyDocsData batch = scan(storage);
    auto summary = velq::process_docs_batch(batch, options);
    EXPECT_EQ(summary.itemPdfs.indexed, 2u) << c.key;
    auto pages = pages_with_file_key(index(), std::string("zotero:") + c.key);
    EXPECT_EQ(numbers(pages), (std::vector<int32_t>{1, 2, 3, 4, 7, 8, 9})) << c.key;
    ASSERT_EQ(pages.size(), 7u) << c.key;
    EXPECT_NE(pages[4].text.find("second one"), std::string::npos) << c.key;
    EXPECT_EQ(pages[0].meta->totalPages, 9) << c.key;
  }
}

// A PDF with more page text than the budget is indexed up to it, cut at the
// page that crosses it, with one line naming the file; the same through a
// worker (which sends every byte) and in this process.
TEST_F(DocsConsumer, PageTextPastTheBudgetIsCutWithOneLine) {
  struct Case {
    const char* name;
    std::string program;
  } cases[] = {{"budget-worker.pdf", VELQ_AGENT_BINARY}, {"budget-inprocess.pdf", ""}};
  for (const Case& c : cases) {
    TempDir dir;
    const fs::path pdf = dir / "folder-b" / c.name;
    std::vector<std::vector<std::string>> pages;
    for (int p = 1; p <= 6; ++p) pages.push_back({std::string(c.name) + " page " + std::to_string(p) + std::string(60, 'x')});
    velq::test::write_file(pdf, velq::test::build_pdf_of_pages(pages));
    MyDocsData batch;
    batch.files.push_back({c.name, "pdf", pdf.string()});
    velq::DocsConsumerOptions options;
    options.pdf_worker_program = c.program;
    options.max_file_text_bytes = 200;
    ::testing::internal::CaptureStdout();
    auto summary = velq::process_docs_batch(batch, options);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(summary.pdfs.indexed, 1u) << c.name;
    auto indexed = pages_with_file_key(index(), key_of(pdf));
    size_t bytes = 0;
    for (const auto& page : indexed) bytes += page.text.size();
    EXPECT_LE(bytes, 200u) << c.name;
    EXPECT_GT(bytes, 150u) << c.name << ": the crossing page keeps what fits";
    ASSERT_EQ(numbers(indexed), (std::vector<int32_t>{1, 2, 3})) << c.name;
    EXPECT_EQ(indexed[0].meta->totalPages, 6) << c.name;
    EXPECT_NE(out.find(velq::text_cut_line(pdf.string(), 200, 3)), std::string::npos) << out;
  }
}

// A fake worker program of its own, whose requests a test can read back.
struct LoggedWorker {
  explicit LoggedWorker(const fs::path& dir) : program(dir / "worker"), log(dir / "worker.requests") {
    fs::create_symlink(VELQ_FAKE_PDF_WORKER, program);
    velq::test::write_file(log, "");
  }
  // The requests since the last call, one path a line.
  std::string take() {
    std::string sent = velq::test::read_file(log);
    velq::test::write_file(log, "");
    return sent;
  }
  // The requests since the last take, leaving them.
  std::string sent() const { return velq::test::read_file(log); }
  fs::path program, log;
};

size_t lines_holding(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Copies of one PDF that hangs its worker, in three item folders and one
// document folder: the copies go to one worker one after another, so the
// first costs a timeout and the others are not sent at all, whatever the
// number of workers.
TEST_F(DocsConsumer, CopiesOfAPdfThatHangsItsWorkerCostOneTimeout) {
  for (int workers : {1, 3}) {
    TempDir dir;
    LoggedWorker worker(dir.path());
    const fs::path storage = dir / "storage";
    const std::string marker = "copies-hang-31d " + std::to_string(workers);
    std::vector<std::string> items;
    for (int i = 1; i <= 3; ++i) items.push_back("COPYHN" + std::to_string(workers) + std::to_string(i));
    for (const std::string& item : items) {
      velq::test::write_file(storage / item / "a.pdf", marker + " good " + item);
      velq::test::write_file(storage / item / "b-hang.pdf", marker + " the same bad bytes");
    }
    velq::test::write_file(storage / "doc-0001" / "loose-hang.pdf", marker + " the same bad bytes");
    velq::DocsConsumerOptions options;
    options.pdf_worker_program = worker.program.string();
    options.indexing_workers = workers;
    options.pdf_timeout = 500ms;
    MyDocsData batch = scan(storage);
    ASSERT_EQ(batch.files.size(), 7u);
    auto summary = velq::process_docs_batch(batch, options);
    const std::string sent = worker.take();
    EXPECT_EQ(lines_holding(sent, "hang.pdf"), 1u) << workers << " workers:\n" << sent;
    EXPECT_EQ(lines_holding(sent, "a.pdf"), 3u) << sent;
    EXPECT_EQ(summary.pdfsParsed, 4u) << "the copies not sent are not counted parsed";
    EXPECT_EQ(summary.pdfs.failed, 1u);
    EXPECT_EQ(summary.itemPdfs.indexed, 3u);
    EXPECT_EQ(summary.itemPdfs.failed, 3u);
    EXPECT_EQ(summary.pdfsNotRead, 4u);
    for (const std::string& item : items)
      EXPECT_EQ(numbers(pages_with_file_key(index(), "zotero:" + item)), (std::vector<int32_t>{1, 3})) << item;
  }
}

// A PDF replaced (by rename) while its worker reads it and hangs: what is
// remembered is the bytes that were sent, so the new file is sent and
// indexed at the next scan, as a document and as an item's PDF.
TEST_F(DocsConsumer, APdfReplacedWhileItsWorkerHangsIsSentAgain) {
  struct Case {
    fs::path folder;
    std::string fileKey;  // empty: the file's own
  } cases[] = {{"doc-0001", ""}, {"SWAPITM1", "zotero:SWAPITM1"}};
  for (const Case& c : cases) {
    TempDir dir;
    LoggedWorker worker(dir.path());
    const fs::path pdf = dir / "storage" / c.folder / "b-swap.pdf";
    velq::test::write_file(pdf, "swap-8e0 the old bytes " + c.folder.string());
    velq::test::write_file(dir / "worker.replacement", "swap-8e0 the new bytes " + c.folder.string());
    velq::DocsConsumerOptions options;
    options.pdf_worker_program = worker.program.string();
    options.indexing_workers = 1;
    options.pdf_timeout = 500ms;
    MyDocsData batch = scan(dir / "storage");
    auto first = velq::process_docs_batch(batch, options);
    EXPECT_EQ(first.pdfsNotRead, 1u) << c.folder;
    ASSERT_FALSE(fs::exists(dir / "worker.replacement")) << "the worker replaced the file";
    EXPECT_EQ(worker.take(), pdf.string() + "\n");

    MyDocsData again = scan(dir / "storage");
    auto second = velq::process_docs_batch(again, options);
    EXPECT_EQ(worker.take(), pdf.string() + "\n") << c.folder << ": the new bytes are sent";
    EXPECT_EQ(second.pdfsNotRead, 0u) << c.folder;
    const std::string key = c.fileKey.empty() ? key_of(pdf) : c.fileKey;
    EXPECT_EQ(numbers(pages_with_file_key(index(), key)), (std::vector<int32_t>{1, 3})) << c.folder;
  }
}

// The bytes this process has read so far (all its threads).
uint64_t bytes_read_by_this_process() {
  std::ifstream in("/proc/self/io");
  std::string name;
  uint64_t value = 0;
  while (in >> name >> value)
    if (name == "rchar:") return value;
  ADD_FAILURE() << "no rchar in /proc/self/io";
  return 0;
}

// A sparse PDF of 4 GiB, as a document and as an item's PDF, is refused by
// its size: neither hashed (read whole) nor sent; its item is indexed from
// its other PDF.
TEST_F(DocsConsumer, APdfOverTheSizeBoundIsNeitherReadNorSent) {
  TempDir dir;
  LoggedWorker worker(dir.path());
  const fs::path storage = dir / "storage";
  const fs::path loose = storage / "doc-0001" / "big.pdf";
  const fs::path inItem = storage / "BIGITEM1" / "b-big.pdf";
  for (const fs::path& big : {loose, inItem}) {
    velq::test::write_file(big, "size-bound-6f2 " + big.string());
    fs::resize_file(big, uint64_t{4} << 30);
  }
  velq::test::write_file(storage / "BIGITEM1" / "a.pdf", "size-bound-6f2 small");
  velq::DocsConsumerOptions options;
  options.pdf_worker_program = worker.program.string();
  options.indexing_workers = 1;
  MyDocsData batch = scan(storage);
  ASSERT_EQ(batch.files.size(), 3u);
  ::testing::internal::CaptureStdout();
  const uint64_t readBefore = bytes_read_by_this_process();
  auto summary = velq::process_docs_batch(batch, options);
  const uint64_t read = bytes_read_by_this_process() - readBefore;
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_LT(read, uint64_t{64} << 20) << "the big files were read";
  EXPECT_EQ(worker.take(), (storage / "BIGITEM1" / "a.pdf").string() + "\n");
  EXPECT_EQ(summary.pdfs.failed, 1u);
  EXPECT_EQ(summary.itemPdfs.indexed, 1u);
  EXPECT_EQ(summary.itemPdfs.failed, 1u);
  EXPECT_EQ(summary.pdfsNotRead, 2u);
  for (const fs::path& big : {loose, inItem})
    EXPECT_NE(out.find("[Index] " + big.string() + " is larger than 1073741824 bytes; it is not read"),
              std::string::npos)
        << out;
  EXPECT_EQ(numbers(pages_with_file_key(index(), "zotero:BIGITEM1")), (std::vector<int32_t>{1, 3}));
}

// One item of many PDFs (links to one PDF, or files of their own, spread
// over three workers): the PDFs share one text budget in name order (the
// first ones whole, the one crossing it cut, the rest dropped, with one
// line), and the text held for the item while its PDFs come in, in any
// order, stays within the budget plus one reply, counted with the queue's
// bytes.
TEST_F(DocsConsumer, AnItemsPdfsShareOneTextBudget) {
  struct Case {
    const char* key;
    std::string program;
    bool linked;
  } cases[] = {{"ITEMBUDW", VELQ_AGENT_BINARY, true}, {"ITEMBUDP", "", true}, {"ITEMBUDD", VELQ_AGENT_BINARY, false}};
  for (const Case& c : cases) {
    TempDir dir;
    const fs::path folder = dir / "storage" / c.key;
    for (int i = 0; i < 8; ++i) {
      const fs::path pdf = folder / ("pdf-0" + std::to_string(i) + ".pdf");
      if (c.linked && i > 0) {
        fs::create_hard_link(folder / "pdf-00.pdf", pdf);
        continue;
      }
      std::vector<std::vector<std::string>> pages;
      for (int p = 1; p <= 4; ++p)
        pages.push_back({std::string(c.key) + " budget-2c7 " + std::to_string(i) + " page " + std::to_string(p) +
                         std::string(200, 'y')});
      velq::test::write_file(pdf, velq::test::build_pdf_of_pages(pages));
    }
    constexpr uint64_t kBudget = 2000;  // some two and a half PDFs
    velq::DocsConsumerOptions options;
    options.pdf_worker_program = c.program;
    options.indexing_workers = 3;
    options.max_file_text_bytes = kBudget;
    constexpr size_t kQueueBytes = 1000;
    options.parsed_text_bytes = kQueueBytes;
    MyDocsData batch = scan(dir / "storage");
    ASSERT_EQ(batch.files.size(), 8u);
    ::testing::internal::CaptureStdout();
    auto summary = velq::process_docs_batch(batch, options);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(summary.itemPdfs.indexed, 8u) << c.key;
    auto indexed = pages_with_file_key(index(), std::string("zotero:") + c.key);
    size_t bytes = 0;
    for (const auto& page : indexed) bytes += page.text.size();
    EXPECT_LE(bytes, kBudget) << c.key;
    EXPECT_GT(bytes, kBudget - 300) << c.key;
    ASSERT_GT(indexed.size(), 4u) << c.key;
    ASSERT_LT(indexed.size(), 8u * 4) << c.key;
    // The first PDFs in name order whole, each counting on from the last.
    std::vector<int32_t> inOrder(indexed.size());
    for (size_t p = 0; p < inOrder.size(); ++p) inOrder[p] = static_cast<int32_t>(p + 1);
    EXPECT_EQ(numbers(indexed), inOrder) << c.key;
    // The last page indexed is the one that crossed the budget, cut.
    const size_t lastPdf = (indexed.size() - 1) / 4;
    EXPECT_EQ(lines_holding(out, "[Index] The PDFs of item " + std::string(c.key) + " hold more than 2000 bytes"), 1u)
        << out;
    const std::string cut = velq::item_text_cut_line(c.key, (folder / ("pdf-0" + std::to_string(lastPdf) + ".pdf")).string(),
                                                     kBudget, static_cast<uint32_t>(indexed.size() - lastPdf * 4));
    EXPECT_NE(out.find(cut), std::string::npos) << cut << "\n" << out;
    if (!c.program.empty()) {
      EXPECT_GT(summary.pdfTextPeakBytes, 0u);
      EXPECT_LE(summary.pdfTextPeakBytes, kQueueBytes + kBudget + 1200)
          << "the queue, the item's budget and one PDF's reply";
    }
  }
}

// Lets the fake worker answer for a PDF whose name holds "gate".
void open_gate(const std::string& path) { velq::test::write_file(path + ".open", ""); }

void open_gates_under(const fs::path& dir) {
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (entry.path().extension() == ".pdf" && entry.path().filename().string().find("gate") != std::string::npos)
      open_gate(entry.path().string());
}

// The page numbers of an item of `pdfs` PDFs of the fake worker, whose
// replies are pages 1 and 3 of 3.
std::vector<int32_t> fake_item_numbers(int pdfs) {
  std::vector<int32_t> out;
  for (int i = 0; i < pdfs; ++i) out.insert(out.end(), {3 * i + 1, 3 * i + 3});
  return out;
}

// The feeders take the batch's PDFs from one queue: a file in every item,
// or one item of many PDFs, keeps as many workers busy at once as the batch
// gets (each blocked on a gated PDF here), and a file's copies are sent
// once, each item taking its pages.
TEST_F(DocsConsumer, SharedFilesAndLargeItemsKeepEveryWorkerBusy) {
  struct Item {
    std::string key;
    std::vector<std::pair<std::string, std::string>> pdfs;  // name, bytes
  };
  struct Case {
    const char* what;
    std::vector<Item> items;
    size_t sent;
  };
  std::vector<Case> cases;
  {
    Case shared{"one file in every item", {}, 0};
    for (int i = 1; i <= 6; ++i) {
      const std::string key = "SHARED0" + std::to_string(i);
      shared.items.push_back({key, {{"a-gate.pdf", "shared-3e1 own " + key}, {"terms.pdf", "shared-3e1 terms"}}});
    }
    shared.sent = 7;
    cases.push_back(shared);
    Case large{"one item of many PDFs", {{"LARGEIT1", {}}}, 8};
    for (int i = 1; i <= 8; ++i)
      large.items[0].pdfs.push_back({"p0" + std::to_string(i) + "-gate.pdf", "large-3e1 " + std::to_string(i)});
    cases.push_back(large);
  }
  for (const Case& c : cases) {
    TempDir dir;
    LoggedWorker worker(dir.path());
    const fs::path storage = dir / "storage";
    for (const Item& item : c.items)
      for (const auto& [name, bytes] : item.pdfs) velq::test::write_file(storage / item.key / name, bytes);
    velq::DocsConsumerOptions options;
    options.pdf_worker_program = worker.program.string();
    options.indexing_workers = 3;
    MyDocsData batch = scan(storage);
    velq::BatchSummary summary;
    std::thread ingestion([&] { summary = velq::process_docs_batch(batch, options); });
    EXPECT_TRUE(velq::test::wait_until([&] { return lines_holding(worker.sent(), "gate.pdf") >= 3; }, 20s))
        << c.what << ": three gated PDFs out at once:\n"
        << worker.sent();
    open_gates_under(storage);
    ingestion.join();
    EXPECT_EQ(summary.workers, 3) << c.what;
    const std::string sent = worker.take();
    EXPECT_EQ(lines_holding(sent, "\n"), c.sent) << c.what << ":\n" << sent;
    EXPECT_LE(lines_holding(sent, "terms.pdf"), 1u) << c.what << ": copies are sent once\n" << sent;
    EXPECT_EQ(summary.pdfsParsed, c.sent) << c.what;
    for (const Item& item : c.items)
      EXPECT_EQ(numbers(pages_with_file_key(index(), "zotero:" + item.key)),
                fake_item_numbers(static_cast<int>(item.pdfs.size())))
          << c.what << ": " << item.key;
  }
}

// A batch that got one worker slot takes the others as they come free, and
// gives one up, between PDFs, to a first-page read that waits meanwhile:
// the read does not wait for the batch's end.
TEST_F(DocsConsumer, ABatchTakesSlotsAsTheyFreeAndGivesOneToAWaitingReader) {
  TempDir dir;
  LoggedWorker worker(dir.path());
  auto slots = std::make_shared<velq::PdfWorkerSlots>(3);
  std::vector<velq::PdfWorkerSlots::Lease> readers;
  readers.push_back(slots->acquire_for_reader());
  readers.push_back(slots->acquire_for_reader());
  MyDocsData batch;
  for (int i = 1; i <= 6; ++i) {
    const fs::path path = dir / "doc-0001" / ("g" + std::to_string(i) + "-gate.pdf");
    velq::test::write_file(path, "slots-5a0 " + std::to_string(i));
    batch.files.push_back({path.filename().string(), "pdf", path.string()});
  }
  velq::DocsConsumerOptions options;
  options.pdf_worker_program = worker.program.string();
  options.indexing_workers = 3;
  options.worker_slots = slots;
  std::atomic<bool> done{false};
  velq::BatchSummary summary;
  std::thread ingestion([&] {
    summary = velq::process_docs_batch(batch, options);
    done = true;
  });
  velq::test::ScopeExit endIngestion([&] {
    readers.clear();
    open_gates_under(dir.path());
    velq::test::join_if_joinable(ingestion);
  });
  ASSERT_TRUE(velq::test::wait_until([&] { return lines_holding(worker.sent(), "\n") == 1; }, 20s));
  readers.clear();
  EXPECT_TRUE(velq::test::wait_until([&] { return lines_holding(worker.sent(), "\n") == 3; }, 20s))
      << "the freed slots were taken:\n"
      << worker.sent();

  velq::PdfWorkerSlots::Lease read;
  std::atomic<bool> reading{false};
  std::thread reader([&] {
    read = slots->acquire_for_reader();
    reading = true;
  });
  velq::test::ScopeExit endReader([&] {
    open_gates_under(dir.path());
    velq::test::join_if_joinable(reader);
    read.reset();
  });
  ASSERT_TRUE(velq::test::wait_until([&] { return slots->readers_waiting() == 1; }, 10s));
  // One PDF of the batch ends; the others are still out.
  const std::string first = worker.sent().substr(0, worker.sent().find('\n'));
  open_gate(first);
  EXPECT_TRUE(velq::test::wait_until([&] { return reading.load(); }, 20s)) << "the reader got a slot";
  EXPECT_FALSE(done) << "before the batch's end";
  EXPECT_LE(slots->in_use(), 3);
  open_gates_under(dir.path());
  reader.join();
  read.reset();
  ingestion.join();
  EXPECT_EQ(summary.workers, 3);
  EXPECT_EQ(summary.pdfs.indexed, 6u);
  EXPECT_EQ(summary.pdfsParsed, 6u);
  EXPECT_EQ(slots->in_use(), 0);
}

// One item of four PDFs that each crash their worker, ahead of good items on
// one worker: each loss costs its PDF alone and the worker is replaced, so
// every good item is indexed in the same batch, and only what was sent
// counts as parsed.
TEST_F(DocsConsumer, CrashingPdfsOfOneItemLeaveNoOtherPdfUnread) {
  TempDir dir;
  LoggedWorker worker(dir.path());
  const fs::path storage = dir / "storage";
  for (int i = 1; i <= 4; ++i)
    velq::test::write_file(storage / "AACRASH1" / ("b-crash" + std::to_string(i) + ".pdf"), "crashes-7d2 " + std::to_string(i));
  std::vector<std::string> good;
  for (int i = 1; i <= 8; ++i) {
    good.push_back("GOODCR0" + std::to_string(i));
    velq::test::write_file(storage / good.back() / "a.pdf", "crashes-7d2 good " + good.back());
  }
  velq::DocsConsumerOptions options;
  options.pdf_worker_program = worker.program.string();
  options.indexing_workers = 1;
  MyDocsData batch = scan(storage);
  auto summary = velq::process_docs_batch(batch, options);
  const std::string sent = worker.take();
  EXPECT_EQ(lines_holding(sent, "\n"), 12u) << sent;
  EXPECT_EQ(summary.pdfsParsed, 12u);
  EXPECT_EQ(summary.itemPdfs.indexed, 8u);
  EXPECT_EQ(summary.itemPdfs.failed, 4u);
  EXPECT_EQ(summary.pdfsNotRead, 4u);
  for (const std::string& item : good)
    EXPECT_EQ(numbers(pages_with_file_key(index(), "zotero:" + item)), fake_item_numbers(1)) << item;
}

// A PDF whose bytes lost a worker earlier in this run, replaced by a good
// file after the batch hashed it: what is judged is the bytes the path holds
// when its turn comes, so the new file is sent and indexed by its own key,
// as a document and as an item's PDF (its item then whole).
TEST_F(DocsConsumer, AFileReplacedAfterItWasHashedIsJudgedByItsNewBytes) {
  struct Case {
    std::string folder;
    bool item;
  } cases[] = {{"doc-0001", false}, {"REPLACD1", true}};
  for (const Case& c : cases) {
    TempDir dir;
    LoggedWorker worker(dir.path());
    const fs::path storage = dir / "storage";
    const fs::path first = storage / c.folder / "a-gate.pdf";
    const fs::path replaced = storage / c.folder / "b-replaced.pdf";
    velq::test::write_file(first, "replaced-2b9 a " + c.folder);
    velq::test::write_file(replaced, "replaced-2b9 the bad bytes " + c.folder);
    velq::DocsConsumerOptions options;
    options.pdf_worker_program = worker.program.string();
    options.indexing_workers = 1;
    options.lost_pdfs->remember(key_of(replaced));
    MyDocsData batch = scan(storage);
    velq::BatchSummary summary;
    std::thread ingestion([&] { summary = velq::process_docs_batch(batch, options); });
    // The batch has hashed both files and sent the first.
    EXPECT_TRUE(velq::test::wait_until([&] { return lines_holding(worker.sent(), "a-gate.pdf") == 1; }, 20s));
    velq::test::write_file(dir / "good.tmp", "replaced-2b9 the good bytes " + c.folder);
    fs::rename(dir / "good.tmp", replaced);
    open_gate(first.string());
    ingestion.join();
    EXPECT_EQ(worker.take(), first.string() + "\n" + replaced.string() + "\n") << c.folder;
    EXPECT_EQ(summary.pdfsNotRead, 0u) << c.folder;
    if (c.item) {
      EXPECT_EQ(summary.itemPdfs.indexed, 2u);
      EXPECT_EQ(numbers(pages_with_file_key(index(), "zotero:" + c.folder)), fake_item_numbers(2));
    } else {
      EXPECT_EQ(summary.pdfs.indexed, 2u);
      EXPECT_EQ(numbers(pages_with_file_key(index(), key_of(replaced))), fake_item_numbers(1))
          << "indexed by the key of the bytes sent";
    }
  }
}

// Copies of one PDF in four items, whose first copy sent hangs its worker or
// is slow to answer, one of the others replaced by a good file while it
// waits for that twin: the copy is judged by the bytes it holds when the
// twin settles, so the new file is sent itself and its item holds its words,
// however many workers there are.
TEST_F(DocsConsumer, ACopyReplacedWhileItWaitsForItsTwinIsJudgedByItsOwnBytes) {
  struct Case {
    const char* twin;  // what the shared bytes do to a worker: "hang" or "gate" (answers when let)
    char tag;
    int workers;
  } cases[] = {{"hang", 'H', 1}, {"hang", 'H', 4}, {"gate", 'G', 1}, {"gate", 'G', 4}};
  for (const Case& c : cases) {
    TempDir dir;
    LoggedWorker worker(dir.path());
    const fs::path storage = dir / "storage";
    const std::string what = std::string(c.twin) + " twin, " + std::to_string(c.workers) + " workers";
    std::vector<std::string> items;
    for (int i = 1; i <= 4; ++i) {
      items.push_back(std::string("WCOPY") + c.tag + std::to_string(c.workers) + std::to_string(i));
      // The fake worker goes by a "bytes" file's first line.
      velq::test::write_file(storage / items.back() / "b-bytes.pdf", std::string(c.twin) + " old-words-6d1\n");
      velq::test::write_file(storage / items.back() / "c-gate.pdf", "waiting-copy-6d1 " + items.back());
    }
    velq::DocsConsumerOptions options;
    options.pdf_worker_program = worker.program.string();
    options.indexing_workers = c.workers;
    // Long enough for the copy to be replaced before the twin is given up.
    if (std::string(c.twin) == "hang") options.pdf_timeout = 3s;
    MyDocsData batch = scan(storage);
    ASSERT_EQ(batch.files.size(), 8u);
    velq::BatchSummary summary;
    std::thread ingestion([&] { summary = velq::process_docs_batch(batch, options); });
    velq::test::ScopeExit endIngestion([&] {
      for (const std::string& item : items) open_gate((storage / item / "b-bytes.pdf").string());
      open_gates_under(storage);
      velq::test::join_if_joinable(ingestion);
    });
    // Every worker is held: one by the twin, the others (when there are) by
    // the items' own gated PDFs, each of which comes after its item's copy in
    // the order; so the first copy not sent has been claimed and waits.
    EXPECT_TRUE(velq::test::wait_until([&] { return lines_holding(worker.sent(), "\n") == size_t(c.workers); }, 20s))
        << what << ":\n"
        << worker.sent();
    const std::string twinSent = worker.sent();
    std::string replacedItem;
    for (const std::string& item : items)
      if (replacedItem.empty() && twinSent.find(item + "/b-bytes.pdf") == std::string::npos) replacedItem = item;
    ASSERT_EQ(lines_holding(twinSent, "b-bytes.pdf"), 1u) << what << ":\n" << twinSent;
    const fs::path replaced = storage / replacedItem / "b-bytes.pdf";
    velq::test::write_file(dir / "good.tmp", "fresh-words-6d1\n");
    fs::rename(dir / "good.tmp", replaced);
    for (const std::string& item : items) open_gate((storage / item / "b-bytes.pdf").string());
    open_gates_under(storage);
    ingestion.join();

    const std::string sent = worker.take();
    EXPECT_EQ(lines_holding(sent, replaced.string()), 1u) << what << ": the new bytes are sent\n" << sent;
    EXPECT_EQ(lines_holding(sent, "b-bytes.pdf"), 2u) << what << ": the copies that kept the old bytes are not\n"
                                                      << sent;
    EXPECT_EQ(summary.pdfsParsed, 6u) << what;
    auto pages = pages_with_file_key(index(), "zotero:" + replacedItem);
    EXPECT_EQ(numbers(pages), fake_item_numbers(2)) << what;
    ASSERT_FALSE(pages.empty()) << what;
    EXPECT_NE(pages[0].text.find("fresh-words-6d1"), std::string::npos) << what << ": " << pages[0].text;
    for (const auto& page : pages) EXPECT_EQ(page.text.find("old-words-6d1"), std::string::npos) << what;
    if (std::string(c.twin) == "gate") {
      EXPECT_EQ(summary.itemPdfs.indexed, 8u) << what;
      for (const std::string& item : items) {
        if (item == replacedItem) continue;
        EXPECT_NE(pages_with_file_key(index(), "zotero:" + item).at(0).text.find("old-words-6d1"), std::string::npos)
            << what << ": " << item << " takes its twin's pages";
      }
    } else {
      EXPECT_EQ(summary.itemPdfs.failed, 3u) << what << ": the twin and the copies that kept its bytes";
      EXPECT_EQ(summary.itemPdfs.indexed, 5u) << what;
    }
  }
}

// A worker program that ends right after some of its replies, as its parent
// sends the next PDF, was lost on none of them: every PDF is indexed in the
// same batch, none is counted failed or sent twice, and none is remembered
// as lost.
TEST_F(DocsConsumer, AWorkerThatEndsAfterItsRepliesCostsNoPdf) {
  for (int workers : {1, 2}) {
    TempDir dir;
    const fs::path program = dir / "flaky-worker";
    fs::create_symlink(VELQ_FAKE_PDF_WORKER, program);
    velq::test::write_file(dir / "flaky-worker.requests", "");
    const fs::path storage = dir / "storage";
    const std::string marker = "flaky-1c4 " + std::to_string(workers);
    std::vector<std::string> items;
    for (int i = 1; i <= 3; ++i) {
      items.push_back("FLAKYW" + std::to_string(workers) + std::to_string(i));
      velq::test::write_file(storage / items.back() / "a.pdf", marker + " a " + items.back());
      velq::test::write_file(storage / items.back() / "b.pdf", marker + " b " + items.back());
    }
    for (int i = 1; i <= 4; ++i)
      velq::test::write_file(storage / "doc-0001" / ("loose" + std::to_string(i) + ".pdf"),
                             marker + " loose " + std::to_string(i));
    velq::DocsConsumerOptions options;
    options.pdf_worker_program = program.string();
    options.indexing_workers = workers;
    MyDocsData batch = scan(storage);
    ASSERT_EQ(batch.files.size(), 10u);
    auto summary = velq::process_docs_batch(batch, options);
    EXPECT_EQ(summary.pdfs.indexed, 4u) << workers << " workers";
    EXPECT_EQ(summary.itemPdfs.indexed, 6u) << workers << " workers";
    EXPECT_EQ(summary.pdfs.failed + summary.itemPdfs.failed, 0u) << workers << " workers";
    EXPECT_EQ(summary.pdfsNotRead, 0u) << workers << " workers";
    EXPECT_EQ(summary.pdfsParsed, 10u) << workers << " workers";
    EXPECT_TRUE(options.lost_pdfs->empty()) << workers << " workers";
    for (const std::string& item : items)
      EXPECT_EQ(numbers(pages_with_file_key(index(), "zotero:" + item)), fake_item_numbers(2)) << item;
    for (int i = 1; i <= 4; ++i)
      EXPECT_EQ(pages_with_file_key(index(), key_of(storage / "doc-0001" / ("loose" + std::to_string(i) + ".pdf")))
                    .size(),
                2u)
          << workers << " workers, loose" << i;
    // Each request not taken was sent again, to the next worker.
    const std::string sent = velq::test::read_file(dir / "flaky-worker.requests");
    EXPECT_EQ(lines_holding(sent, "\n"), 10u) << sent;
  }
}

// Rows of one item that arrive twice in one batch name each path twice: each
// path is indexed once, through workers and in this process.
TEST_F(DocsConsumer, AnItemsPathNamedTwiceIsIndexedOnce) {
  struct Case {
    const char* key;
    std::string program;
  } cases[] = {{"TWICEWK1", VELQ_AGENT_BINARY}, {"TWICEIP1", ""}};
  for (const Case& c : cases) {
    TempDir dir;
    const fs::path storage = dir / "storage";
    const std::string marker = std::string("twice-4c8 ") + c.key;
    velq::test::write_file(storage / c.key / "a.pdf", velq::test::build_pdf_of_pages({{marker + " a one"}, {"a two"}}));
    velq::test::write_file(storage / c.key / "b.pdf", velq::test::build_pdf_of_pages({{marker + " b one"}, {"b two"}}));
    velq::DocsConsumerOptions options;
    options.pdf_worker_program = c.program;
    options.indexing_workers = 2;
    MyDocsData batch = scan(storage);
    ASSERT_EQ(batch.files.size(), 2u);
    const std::vector<FileDetail> rows = batch.files;
    batch.files.insert(batch.files.end(), rows.begin(), rows.end());
    auto summary = velq::process_docs_batch(batch, options);
    EXPECT_EQ(summary.itemPdfs.indexed, 2u) << c.key;
    auto pages = pages_with_file_key(index(), std::string("zotero:") + c.key);
    EXPECT_EQ(numbers(pages), (std::vector<int32_t>{1, 2, 3, 4})) << c.key;
    ASSERT_EQ(pages.size(), 4u) << c.key;
    EXPECT_NE(pages[0].text.find("a one"), std::string::npos) << c.key;
    EXPECT_NE(pages[2].text.find("b one"), std::string::npos) << c.key;
  }
}

}  // namespace
