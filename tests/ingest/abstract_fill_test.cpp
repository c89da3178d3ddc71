// First-page abstracts read by PDF workers: only an item's own rows wait for
// its page, and a worker that crashes or hangs on one costs that item alone.

#include "ingest/abstract_fill.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>

#include "common/file_util.h"
#include "ingest/library_folder.h"
#include "textindex/global_indexes.h"
#include "textindex/inverted_index.h"
#include "support/openssl_here.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using velq::test::TempDir;
using velq::test::write_file;

json item(const std::string& key) {
  return {{"key", key},          {"title", "t"},     {"abstractNote", ""}, {"annotation", ""},
          {"creators", nullptr}, {"notes", nullptr}, {"tags", nullptr},    {"collections", nullptr}};
}

std::string abstract_of(const std::string& key) {
  std::lock_guard lock(g_extra_meta_mutex);
  return extraDocsMeta[key].abstract;
}

class FirstPageFill : public testing::Test {
 protected:
  void SetUp() override {
    ::signal(SIGPIPE, SIG_IGN);
    while (velq::front_docs_batch()) velq::pop_docs_batch();
    // The fake worker answers "<file name> page 1", dies on "crash", never
    // answers on "hang".
    for (const char* file : {"HANGIT01/hang.pdf", "CRASHIT1/crash.pdf", "GOODPDF1/a.pdf", "GOODPDF2/b.pdf"})
      write_file(library_ / "storage" / file, std::string("%PDF-1.4\n% ") + file + "\n");
    write_file(library_ / "storage" / "HANGIT01" / ".zotero-ft-cache", "cached");
    write_file(library_ / "storage" / "docs" / "x.docx", "x");
    velq::test::set_up_openssl_on_this_thread();
    reads_.program = VELQ_FAKE_PDF_WORKER;
    reads_.timeout = 15s;
    reads_.workers = 2;
  }

  std::shared_ptr<MyDocsData> scan() {
    auto batch = std::make_shared<MyDocsData>();
    velq::scan_library_storage(library_.str(), *batch);
    return batch;
  }
  // Takes the queued batches, adding "<type> <name>" of their rows to taken_.
  void take() {
    while (auto batch = velq::front_docs_batch()) {
      for (const FileDetail& row : batch->files) taken_.insert(row.type + " " + row.name);
      velq::pop_docs_batch();
    }
  }
  bool taken(const std::string& row) const { return taken_.count(row) > 0; }

  TempDir library_;
  velq::FirstPageReads reads_;
  std::set<std::string> taken_;
};

TEST_F(FirstPageFill, OnlyAnItemsOwnRowsWaitForItsFirstPage) {
  const json docs = {item("HANGIT01"), item("CRASHIT1"), item("GOODPDF1"), item("GOODPDF2")};
  velq::fill_abstracts_then_queue(velq::store_pushed_item_metadata(docs, library_.str()), scan(), reads_);
  EXPECT_FALSE(velq::docs_queue_empty()) << "queued before the call returns";

  // Everything but the hanging item is in long before its worker's timeout.
  ASSERT_TRUE(velq::test::wait_until(
      [&] {
        take();
        return taken("docx x.docx") && taken("zotero-ft CRASHIT1") && taken("zotero-ft GOODPDF1") &&
               taken("zotero-ft GOODPDF2");
      },
      10s));
  EXPECT_EQ(abstract_of("GOODPDF1"), "a.pdf page 1");
  EXPECT_EQ(abstract_of("GOODPDF2"), "b.pdf page 1");
  EXPECT_EQ(abstract_of("CRASHIT1"), "") << "a crashed read keeps the pushed abstract";
  EXPECT_FALSE(taken("zotero-ft HANGIT01"));
  EXPECT_FALSE(velq::docs_queue_empty()) << "held rows count as queued";

  // A newer scan queues its other rows, and holds the waiting item's too.
  velq::fill_abstracts_then_queue({}, scan(), reads_);
  taken_.clear();
  take();
  EXPECT_TRUE(taken("docx x.docx"));
  EXPECT_FALSE(taken("zotero-ft HANGIT01"));

  // The hanging read ends at its timeout: the item goes in with the pushed
  // abstract, once.
  ASSERT_TRUE(velq::test::wait_until(
      [&] {
        take();
        return velq::docs_queue_empty();
      },
      60s));
  EXPECT_TRUE(taken("zotero-ft HANGIT01"));
  EXPECT_EQ(abstract_of("HANGIT01"), "");
}

// Within one run of the service, "/init" after "/init" reads no first page of
// an item already indexed (its metadata can no longer change), nor again one
// that lost its worker: each of those would cost its timeout every time.
TEST_F(FirstPageFill, IndexedItemsAndPagesThatLostTheirWorkerAreNotReadAgain) {
  // A private copy of the fake worker, so that its request log is ours alone.
  const std::string worker = library_.str() + "/worker";
  std::filesystem::copy_file(VELQ_FAKE_PDF_WORKER, worker);
  write_file(worker + ".requests", "");
  reads_.program = worker;
  reads_.lost = std::make_shared<velq::LostPdfs>();
  ASSERT_TRUE(library_text_index(false).claimFileKey("zotero:GOODPDF2"));

  const json docs = {item("CRASHIT1"), item("GOODPDF1"), item("GOODPDF2")};
  for (int round = 0; round < 2; ++round) {
    velq::fill_abstracts_then_queue(velq::store_pushed_item_metadata(docs, library_.str()), scan(), reads_);
    ASSERT_TRUE(velq::test::wait_until(
        [&] {
          take();
          return velq::docs_queue_empty();
        },
        20s));
    EXPECT_TRUE(taken("zotero-ft CRASHIT1") && taken("zotero-ft GOODPDF1") && taken("zotero-ft GOODPDF2"));
  }

  std::ifstream log(worker + ".requests");
  std::stringstream lines;
  lines << log.rdbuf();
  auto count = [&](const std::string& file) {
    size_t n = 0;
    const std::string text = lines.str();
    for (size_t at = text.find(file); at != std::string::npos; at = text.find(file, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("/CRASHIT1/crash.pdf"), 1u) << lines.str();
  EXPECT_EQ(count("/GOODPDF1/a.pdf"), 2u) << "not indexed here, so read for each push: " << lines.str();
  EXPECT_EQ(count("/GOODPDF2/b.pdf"), 0u) << lines.str();
  // Ingestion shares the set, so it sends that PDF to no worker either.
  EXPECT_TRUE(reads_.lost->contains(*tryFileSHA256((library_ / "storage/CRASHIT1/crash.pdf").string())));
}

}  // namespace
