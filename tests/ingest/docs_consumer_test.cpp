// One batch through the documents consumer, with PDF worker processes (the
// real worker and the fake one) and without, into the process-wide indexes.

#include "ingest/docs_consumer.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <filesystem>

#include "common/file_util.h"
#include "indexed_pages.h"
#include "ingest/folder_scan.h"
#include "support/pdf_writer.h"
#include "support/storage_fixture.h"
#include "support/temp_dir.h"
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
  EXPECT_EQ(summary.pdfsIndexed, 3u) << "the copy of a PDF is indexed once";
  EXPECT_EQ(summary.pdfPages, 6u);
  EXPECT_EQ(summary.pdfsNotRead, 0u);
  expect_fixture_indexed(f, marker);

  index().sealAllForTest();
  const int32_t pagesBefore = index().getView().nextPageId;
  MyDocsData again = scan(f.storage);
  auto second = velq::process_docs_batch(again, options);
  EXPECT_EQ(second.pdfsIndexed, 0u);
  index().sealAllForTest();
  EXPECT_EQ(index().getView().nextPageId, pagesBefore) << "nothing is added twice";
}

TEST_F(DocsConsumer, ALostWorkerCostsOnlyItsPdfAndPageNumbersComeFromTheReply) {
  TempDir dir;
  // The fake worker decides by file name; the parent hashes the real files.
  std::vector<std::string> names = {"good1.pdf", "crash.pdf", "good2.pdf", "hang.pdf", "good3.pdf"};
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
  EXPECT_EQ(summary.pdfsIndexed, 3u);
  EXPECT_EQ(summary.pdfsNotRead, 2u);
  for (const char* name : {"good1.pdf", "good2.pdf", "good3.pdf"}) {
    auto pages = pages_with_file_key(index(), key_of(dir / "folder-x" / name));
    ASSERT_EQ(pages.size(), 2u) << name;
    EXPECT_EQ(pages[0].pageNumber, 1) << name;
    EXPECT_EQ(pages[1].pageNumber, 3) << name << ": the PDF's own number, not the position";
    EXPECT_EQ(pages[1].meta->title, std::string("title of ") + name);
  }
  for (const char* name : {"crash.pdf", "hang.pdf"})
    EXPECT_FALSE(velq::test::has_file_key(index(), key_of(dir / "folder-x" / name))) << name << " is tried again later";
}

TEST_F(DocsConsumer, WithoutWorkersEveryRowIsIndexedInProcess) {
  struct Case {
    const char* what;
    std::string program;
  } cases[] = {
      {"no worker program", ""},
      {"a worker program that cannot start", "/nonexistent/velquarin-worker"},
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
    MyDocsData batch = scan(f.storage);
    auto summary = velq::process_docs_batch(batch, options);
    EXPECT_EQ(summary.workers, 0) << c.what;
    EXPECT_EQ(summary.pdfsNotRead, 0u) << c.what;
    expect_fixture_indexed(f, marker);
    EXPECT_EQ(embeddingJobs, 6) << c.what << ": one per in-process PDF and per other row";
  }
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

}  // namespace
