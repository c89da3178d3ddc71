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
#include <thread>
#include <utility>
#include <vector>

#include "common/file_util.h"
#include "ingest/docs_consumer.h"
#include "ingest/library_folder.h"
#include "platform/file_stamp.h"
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
  bool all_taken() {
    take();
    return velq::docs_queue_empty();
  }

  // A private copy of the fake worker, so that its request log is ours alone.
  void use_private_worker(const std::string& name = "worker") {
    worker_ = library_.str() + "/" + name;
    std::filesystem::copy_file(VELQ_FAKE_PDF_WORKER, worker_);
    write_file(worker_ + ".requests", "");
    reads_.program = worker_;
  }
  std::string requests() const {
    std::ifstream log(worker_ + ".requests");
    std::stringstream lines;
    lines << log.rdbuf();
    return lines.str();
  }
  // Requests of the private worker naming text.
  size_t requests_for(const std::string& text) const {
    const std::string lines = requests();
    size_t n = 0;
    for (size_t at = lines.find(text); at != std::string::npos; at = lines.find(text, at + 1)) ++n;
    return n;
  }
  // Lets the fake worker answer for a "gate" PDF of the library's storage.
  void open_gate(const std::string& file) const { write_file(library_ / "storage" / (file + ".open"), ""); }

  // Writes the PDF of each item as "<key>/<name>" of the storage, and waits
  // until their stamps can vouch for their bytes (as a library's old files
  // do), so that copies are told apart by their bytes.
  json pdfs(const std::vector<std::pair<std::string, std::string>>& keysAndBytes, const std::string& name) const {
    json docs = json::array();
    for (const auto& [key, bytes] : keysAndBytes) {
      const std::string path = (library_ / "storage" / key / name).string();
      write_file(path, bytes);
      EXPECT_TRUE(velq::test::wait_until(
          [&] { return velq::platform::stamp_is_settled(*velq::platform::file_stamp(path)); }));
      docs.push_back(item(key));
    }
    return docs;
  }
  json copies(const std::string& prefix, int n, const std::string& name, const std::string& bytes) const {
    std::vector<std::pair<std::string, std::string>> keysAndBytes;
    for (int i = 1; i <= n; ++i) keysAndBytes.emplace_back(prefix + std::to_string(i), bytes);
    return pdfs(keysAndBytes, name);
  }

  TempDir library_;
  std::string worker_;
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
  use_private_worker();
  reads_.lost = std::make_shared<velq::LostPdfs>();
  ASSERT_TRUE(library_text_index(false).claimFileKey("zotero:GOODPDF2"));

  const json docs = {item("CRASHIT1"), item("GOODPDF1"), item("GOODPDF2")};
  for (int round = 0; round < 2; ++round) {
    velq::fill_abstracts_then_queue(velq::store_pushed_item_metadata(docs, library_.str()), scan(), reads_);
    ASSERT_TRUE(velq::test::wait_until([&] { return all_taken(); }, 20s));
    EXPECT_TRUE(taken("zotero-ft CRASHIT1") && taken("zotero-ft GOODPDF1") && taken("zotero-ft GOODPDF2"));
    EXPECT_EQ(abstract_of("GOODPDF1"), "a.pdf page 1") << "round " << round;
  }

  EXPECT_EQ(requests_for("/CRASHIT1/crash.pdf"), 1u) << requests();
  EXPECT_EQ(requests_for("/GOODPDF1/a.pdf"), 1u) << "not indexed here, yet its page was read already: " << requests();
  EXPECT_EQ(requests_for("/GOODPDF2/b.pdf"), 0u) << requests();
  // Ingestion shares the set, so it sends that PDF to no worker either.
  EXPECT_TRUE(reads_.lost->contains(*tryFileSHA256((library_ / "storage/CRASHIT1/crash.pdf").string())));
}

// A first page does not change with the metadata pushed for its item: pushes
// that arrive while it is read are settled by that one read, with the newest
// push's metadata, and a push after it is filled from the page already read.
TEST_F(FirstPageFill, APageIsReadOnceHoweverOftenItsItemIsPushed) {
  use_private_worker();
  write_file(library_ / "storage" / "GATEDIT1" / "gate.pdf", "%PDF-1.4\n% slow first page\n");
  auto push = [&](int n) {
    json doc = item("GATEDIT1");
    doc["abstractNote"] = "draft " + std::to_string(n);
    doc["annotation"] = "note " + std::to_string(n);
    velq::fill_abstracts_then_queue(velq::store_pushed_item_metadata(json::array({doc}), library_.str()), scan(),
                                    reads_);
  };
  push(1);
  ASSERT_TRUE(velq::test::wait_until([&] { return requests_for("first-page") == 1; }, 10s)) << requests();
  for (int n = 2; n <= 4; ++n) push(n);
  take();
  EXPECT_FALSE(taken("zotero-ft GATEDIT1")) << "its rows wait for the read under way";

  open_gate("GATEDIT1/gate.pdf");
  ASSERT_TRUE(velq::test::wait_until([&] { return all_taken(); }, 20s));
  EXPECT_TRUE(taken("zotero-ft GATEDIT1"));
  EXPECT_EQ(abstract_of("GATEDIT1"), "gate.pdf page 1") << "the newest push took the page";
  {
    std::lock_guard lock(g_extra_meta_mutex);
    EXPECT_EQ(extraDocsMeta["GATEDIT1"].annotation, "note 4");
  }

  // Pushed again before its rows were indexed: filled before the call returns.
  push(5);
  EXPECT_EQ(abstract_of("GATEDIT1"), "gate.pdf page 1");
  // As "/init" stores it: the push is stored with the page already, so the
  // consumer never meets the pushed abstract (which the item would keep once
  // indexed), and it holds no rows back.
  json doc = item("GATEDIT1");
  doc["abstractNote"] = "draft 6";
  const std::vector<velq::ShortAbstract> shortOnes =
      velq::store_pushed_item_metadata(json::array({doc}), library_.str(), velq::first_page_read_earlier);
  EXPECT_TRUE(shortOnes.empty());
  EXPECT_EQ(abstract_of("GATEDIT1"), "gate.pdf page 1");
  EXPECT_EQ(velq::store_pushed_item_metadata(json::array({doc}), library_.str()).size(), 1u)
      << "without the pages read, the push is stored as it came";
  EXPECT_EQ(abstract_of("GATEDIT1"), "draft 6");
  velq::fill_abstracts_then_queue(velq::store_pushed_item_metadata(json::array({doc}), library_.str(),
                                                                   velq::first_page_read_earlier),
                                  scan(), reads_);
  EXPECT_EQ(abstract_of("GATEDIT1"), "gate.pdf page 1");
  ASSERT_TRUE(velq::test::wait_until([&] { return all_taken(); }, 20s));
  EXPECT_EQ(requests_for("first-page"), 1u) << requests();
}

// A worker that ends right after some of its replies, as the next first
// page is sent, was lost on no page: a new worker reads it, every abstract is
// filled, and no PDF is remembered as lost.
TEST_F(FirstPageFill, AWorkerThatEndsAfterItsRepliesCostsNoPage) {
  use_private_worker("flaky-worker");
  reads_.lost = std::make_shared<velq::LostPdfs>();
  reads_.workers = 1;
  // More pages than readers of the lane could share two at a time.
  json docs = json::array();
  for (int i = 1; i <= 9; ++i) {
    const std::string key = "FLAKYRD" + std::to_string(i);
    write_file(library_ / "storage" / key / ("p" + std::to_string(i) + ".pdf"), "%PDF-1.4\n% flaky " + key + "\n");
    docs.push_back(item(key));
  }
  velq::fill_abstracts_then_queue(velq::store_pushed_item_metadata(docs, library_.str()), scan(), reads_);
  ASSERT_TRUE(velq::test::wait_until([&] { return all_taken(); }, 30s));
  for (int i = 1; i <= 9; ++i)
    EXPECT_EQ(abstract_of("FLAKYRD" + std::to_string(i)), "p" + std::to_string(i) + ".pdf page 1") << requests();
  EXPECT_TRUE(reads_.lost->empty());
  EXPECT_EQ(requests_for("first-page"), 9u) << "each page taken once: " << requests();
}

// First-page readers and an ingestion batch share one cap of live workers:
// a batch waits for a slot the readers hold, and starts no more workers than
// it got slots.
TEST_F(FirstPageFill, FirstPageReadsAndABatchShareOneCapOfWorkers) {
  use_private_worker();
  auto slots = std::make_shared<velq::PdfWorkerSlots>(2);
  reads_.slots = slots;
  reads_.workers = 2;
  for (const char* file : {"GATEDA01/gate-a.pdf", "GATEDB01/gate-b.pdf"})
    write_file(library_ / "storage" / file, std::string("%PDF-1.4\n% ") + file + "\n");
  velq::fill_abstracts_then_queue(
      velq::store_pushed_item_metadata(json::array({item("GATEDA01"), item("GATEDB01")}), library_.str()), scan(),
      reads_);
  ASSERT_TRUE(velq::test::wait_until([&] { return requests_for("first-page") == 2; }, 10s)) << requests();
  EXPECT_EQ(slots->in_use(), 2);

  MyDocsData batch;
  for (const char* name : {"one.pdf", "two.pdf", "three.pdf"}) {
    const std::string path = library_.str() + "/loose/" + name;
    write_file(path, std::string("%PDF-1.4\n% shared cap ") + name + " " + library_.str() + "\n");
    batch.files.push_back({name, "pdf", path});
  }
  velq::DocsConsumerOptions options;
  options.pdf_worker_program = worker_;
  options.indexing_workers = 4;
  options.worker_slots = slots;
  velq::BatchSummary summary;
  std::thread ingestion([&] { summary = velq::process_docs_batch(batch, options); });
  // Not an assertion: the gates must open whatever happens, or the test hangs.
  EXPECT_TRUE(velq::test::wait_until([&] { return slots->waiting() == 1; }, 10s));
  EXPECT_EQ(slots->in_use(), 2);
  EXPECT_EQ(requests_for("/loose/"), 0u) << "no worker of the batch before a slot is free: " << requests();

  open_gate("GATEDA01/gate-a.pdf");
  open_gate("GATEDB01/gate-b.pdf");
  ingestion.join();
  EXPECT_GE(summary.workers, 1);
  EXPECT_LE(summary.workers, 2) << "as many workers as slots, not the 3 its PDFs and setting allow";
  EXPECT_EQ(summary.pdfs.indexed, 3u);
  ASSERT_TRUE(velq::test::wait_until([&] { return all_taken(); }, 20s));
  EXPECT_EQ(abstract_of("GATEDA01"), "gate-a.pdf page 1");
  EXPECT_EQ(abstract_of("GATEDB01"), "gate-b.pdf page 1");
  EXPECT_LE(slots->peak(), 2);
  EXPECT_TRUE(velq::test::wait_until([&] { return slots->in_use() == 0; }, 10s)) << "every worker gave its slot back";
}

// Copies of one file (the same bytes at other paths) are read once at a
// time: a hanging PDF in eight items costs one worker for one timeout, and
// every item is settled by that read.
TEST_F(FirstPageFill, CopiesOfAHangingPdfCostOneWorkerForOneTimeout) {
  use_private_worker();
  reads_.lost = std::make_shared<velq::LostPdfs>();
  reads_.timeout = 2s;
  reads_.workers = 4;
  auto slots = std::make_shared<velq::PdfWorkerSlots>(4);
  reads_.slots = slots;
  const json docs = copies("HANGCP0", 8, "hang.pdf", "%PDF-1.4\n% the same hanging bytes\n");
  testing::internal::CaptureStderr();
  velq::fill_abstracts_then_queue(velq::store_pushed_item_metadata(docs, library_.str()), scan(), reads_);
  const bool settled = velq::test::wait_until([&] { return all_taken(); }, 30s);
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(settled);

  EXPECT_EQ(requests_for("first-page"), 1u) << requests();
  size_t timeouts = 0;
  for (size_t at = log.find("timed out"); at != std::string::npos; at = log.find("timed out", at + 1)) ++timeouts;
  EXPECT_EQ(timeouts, 1u) << log;
  for (int i = 1; i <= 8; ++i) {
    const std::string key = "HANGCP0" + std::to_string(i);
    EXPECT_TRUE(taken("zotero-ft " + key)) << key;
    EXPECT_EQ(abstract_of(key), "") << key;
  }
  EXPECT_EQ(slots->peak(), 1) << "a copy waits without a worker of its own";
  EXPECT_TRUE(velq::test::wait_until([&] { return slots->in_use() == 0; }, 10s));
}

// Every copy takes the page its twin's read gave, and keeps it for a later
// push; files that only share a size are each read.
TEST_F(FirstPageFill, CopiesTakeTheirTwinsPageAndFilesOfOneSizeAreEachRead) {
  use_private_worker();
  reads_.workers = 4;
  const json docs = copies("GOODCP0", 6, "copy.pdf", "%PDF-1.4\n% the same good bytes\n");
  velq::fill_abstracts_then_queue(velq::store_pushed_item_metadata(docs, library_.str()), scan(), reads_);
  ASSERT_TRUE(velq::test::wait_until([&] { return all_taken(); }, 20s));
  for (int i = 1; i <= 6; ++i) {
    const std::string key = "GOODCP0" + std::to_string(i);
    EXPECT_TRUE(taken("zotero-ft " + key)) << key;
    EXPECT_EQ(abstract_of(key), "copy.pdf page 1") << key;
    EXPECT_EQ(velq::first_page_read_earlier((library_ / "storage" / key / "copy.pdf").string()), "copy.pdf page 1")
        << key;
  }
  EXPECT_GE(requests_for("first-page"), 1u);

  // Both out at once: neither waits for the other.
  const json sameSize = pdfs({{"GATESZ01", "%PDF-1.4\n% one\n"}, {"GATESZ02", "%PDF-1.4\n% two\n"}}, "gate.pdf");
  velq::fill_abstracts_then_queue(velq::store_pushed_item_metadata(sameSize, library_.str()), scan(), reads_);
  const bool bothOut = velq::test::wait_until([&] { return requests_for("/gate.pdf") == 2; }, 10s);
  open_gate("GATESZ01/gate.pdf");
  open_gate("GATESZ02/gate.pdf");
  EXPECT_TRUE(bothOut) << requests();
  ASSERT_TRUE(velq::test::wait_until([&] { return all_taken(); }, 20s));
  EXPECT_EQ(abstract_of("GATESZ01"), "gate.pdf page 1");
  EXPECT_EQ(abstract_of("GATESZ02"), "gate.pdf page 1");
}

// A read whose file was replaced while it was read hands its outcome to no
// copy: each copy is read on its own.
TEST_F(FirstPageFill, AReadOfAChangedFileServesNoCopy) {
  use_private_worker();
  reads_.timeout = 2s;
  reads_.workers = 3;
  const std::string bytes = "%PDF-1.4\n% bytes swapped during the read\n";
  const json docs = copies("SWAPCP0", 3, "swap.pdf", bytes);
  // The first one sent is replaced by the worker, which then never answers.
  write_file(worker_ + ".replacement", "%PDF-1.4\n% replacement\n");
  velq::fill_abstracts_then_queue(velq::store_pushed_item_metadata(docs, library_.str()), scan(), reads_);
  ASSERT_TRUE(velq::test::wait_until([&] { return all_taken(); }, 30s));
  int read = 0;
  for (int i = 1; i <= 3; ++i) {
    const std::string key = "SWAPCP0" + std::to_string(i);
    EXPECT_TRUE(taken("zotero-ft " + key)) << key;
    read += abstract_of(key) == "swap.pdf page 1";
  }
  EXPECT_EQ(read, 2) << "all but the replaced one read their own page: " << requests();
}

}  // namespace
