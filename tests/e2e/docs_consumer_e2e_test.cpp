// A storage folder of PDFs, DOCX, PPTX and cache files through "/init" and
// the documents consumer of the real service (with its PDF worker
// processes), read back from the index folder it wrote.

#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "common/file_util.h"
#include "ingest/indexed_pages.h"
#include "support/pdf_writer.h"
#include "support/service_process.h"
#include "support/storage_fixture.h"
#include "support/wait.h"
#include "textindex/inverted_index.h"

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using velq::test::ServiceProcess;

// The consumer's end-of-batch lines, in order.
std::vector<std::string> batch_lines(const ServiceProcess& service) {
  std::vector<std::string> lines;
  std::istringstream out(service.stdout_text());
  for (std::string line; std::getline(out, line);)
    if (line.starts_with("[Index] Batch done:")) lines.push_back(line);
  return lines;
}

// The lines of text that contain what.
std::vector<std::string> lines_with(const std::string& text, const std::string& what) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.find(what) != std::string::npos) lines.push_back(line);
  return lines;
}

std::string key_of(const fs::path& file) { return tryFileSHA256(file.string()).value_or("(unreadable)"); }

TEST(DocsConsumerE2E, InitIndexesAStorageFolderOnceThroughWorkerProcesses) {
  ServiceProcess service({.env = {{"VELQUARIN_INDEX_WORKERS", "2"}}});
  ASSERT_TRUE(service.wait_ready()) << service.stderr_text();
  const fs::path zotero = service.scratch() / "zotero";
  auto f = velq::test::write_storage_fixture(zotero, "e2e-consumer-51d0", 3);
  const std::string body = json{{"zotero_data_dir", zotero.string()}}.dump();

  auto first = service.post("/init", body);
  ASSERT_TRUE(first);
  EXPECT_EQ(json::parse(first->body)["Code"], 200);
  ASSERT_TRUE(velq::test::wait_until([&] { return batch_lines(service).size() >= 1; }, 60s))
      << service.stdout_text() << service.stderr_text();
  EXPECT_EQ(batch_lines(service)[0],
            "[Index] Batch done: 7 files, 2 PDF workers, 3 PDFs parsed; pdf: 3 indexed, 1 known, 0 failed; "
            "cache file: 1 indexed, 0 known, 0 failed; docx: 1 indexed, 0 known, 0 failed; "
            "pptx: 1 indexed, 0 known, 0 failed; 6 new PDF pages, 0 PDFs not read");

  // The same folder again: every file is known, and no PDF is parsed.
  ASSERT_TRUE(service.post("/init", body));
  ASSERT_TRUE(velq::test::wait_until([&] { return batch_lines(service).size() >= 2; }, 60s)) << service.stdout_text();
  EXPECT_EQ(batch_lines(service)[1],
            "[Index] Batch done: 7 files, 0 PDF workers, 0 PDFs parsed; pdf: 0 indexed, 4 known, 0 failed; "
            "cache file: 0 indexed, 1 known, 0 failed; docx: 0 indexed, 1 known, 0 failed; "
            "pptx: 0 indexed, 1 known, 0 failed; 0 new PDF pages, 0 PDFs not read");

  // Each batch was written when it ended: what a kill leaves is complete.
  service.kill(SIGKILL);
  ASSERT_TRUE(service.wait_exit(20s));
  InvertedIndex index;
  ASSERT_TRUE(index.load_index((service.data_root() / "standard-text-index").string()));
  for (size_t i = 0; i < f.pdfs.size(); ++i) {
    auto pages = velq::test::pages_with_file_key(index, key_of(f.pdfs[i]));
    ASSERT_EQ(pages.size(), 2u) << f.pdfs[i];
    EXPECT_EQ(pages[0].pageNumber, 1);
    EXPECT_EQ(pages[1].pageNumber, 2);
    EXPECT_NE(pages[0].text.find("e2e-consumer-51d0 pdf " + std::to_string(i) + " page 1"), std::string::npos);
    // A PDF and its byte copy: whichever the scan met first is parsed,
    // never both.
    const std::string& name = pages[0].meta->fileName;
    if (i == 0)
      EXPECT_TRUE(name == f.pdfs[0].filename() || name == f.duplicate_pdf.filename()) << name;
    else
      EXPECT_EQ(name, f.pdfs[i].filename().string());
  }
  EXPECT_EQ(velq::test::pages_with_file_key(index, key_of(f.docx)).size(), 1u);
  EXPECT_EQ(velq::test::pages_with_file_key(index, key_of(f.pptx)).size(), 1u);
  EXPECT_EQ(velq::test::pages_with_file_key(index, "zotero:" + f.cache_key).size(), 1u);
  index.sealAllForTest();
  EXPECT_EQ(index.getView().nextPageId, 9) << "six PDF pages, one page per office file and cache file, once each";
  EXPECT_EQ(index.getUniqueFileCount(), 6);
  index.stop_background_threads();
}

// A worker program that cannot be started: the service parses no PDF itself
// (one that crashes or hangs the PDF library would take it down, and there
// no timeout holds), so the batch ends with its PDFs left for the next scan
// and its other rows indexed, and the service goes on answering.
TEST(DocsConsumerE2E, WithAWorkerThatCannotStartNoPdfIsParsedInTheService) {
  ServiceProcess service({.env = {{"VELQUARIN_PDF_WORKER", "/nonexistent/worker"}}});
  ASSERT_TRUE(service.wait_ready()) << service.stderr_text();
  const fs::path zotero = service.scratch() / "zotero";
  auto f = velq::test::write_storage_fixture(zotero, "e2e-no-worker-7b13", 2);
  auto init = service.post("/init", json{{"zotero_data_dir", zotero.string()}}.dump());
  ASSERT_TRUE(init);
  ASSERT_TRUE(velq::test::wait_until([&] { return batch_lines(service).size() >= 1; }, 60s))
      << service.stdout_text() << service.stderr_text();
  EXPECT_EQ(batch_lines(service)[0],
            "[Index] Batch done: 6 files, 0 PDF workers, 0 PDFs parsed; pdf: 0 indexed, 1 known, 2 failed; "
            "cache file: 1 indexed, 0 known, 0 failed; docx: 1 indexed, 0 known, 0 failed; "
            "pptx: 1 indexed, 0 known, 0 failed; 0 new PDF pages, 2 PDFs not read");
  EXPECT_EQ(lines_with(service.stdout_text(), "2 PDFs are left for the next scan").size(), 1u) << service.stdout_text();
  auto ping = service.post("/ping", "");
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->status, 200);
  EXPECT_TRUE(service.running());
}

json rpc(const ServiceProcess& service, const std::string& method, const json& params) {
  const json request = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", params}};
  auto reply = service.post("/rpc", request.dump());
  return reply ? json::parse(reply->body) : json("no reply");
}

// Every method sees a scan's new items as soon as "indexStatus" says ready:
// not only after the realtime seal (set far off here) or once the metadata
// cache, built just before the scan, has expired.
TEST(DocsConsumerE2E, NewItemsAreReadableByEveryMethodOnceIndexStatusSaysReady) {
  ServiceProcess service(
      {.env = {{"VELQUARIN_INDEX_WORKERS", "2"}, {"VELQUARIN_REALTIME_SEARCH_MS", "600000"}}});
  ASSERT_TRUE(service.wait_ready()) << service.stderr_text();
  const fs::path zotero = service.scratch() / "zotero";
  const std::string marker = "readyvisible4c2e";
  // An item folder holding a PDF and no cache file, and one with a cache file.
  velq::test::write_file(zotero / "storage/PDFITEM1/paper.pdf",
                         velq::test::build_pdf_of_pages({{"A study of " + marker + " routing"}, {"Second page"}}));
  velq::test::write_file(zotero / "storage/CACHEIT1/.zotero-ft-cache", "Cached Title\nbody " + marker);
  const json pdfItem = {{"source", "zotero"}, {"id", "PDFITEM1"}};
  const json cacheItem = {{"source", "zotero"}, {"id", "CACHEIT1"}};

  // The library's metadata cache, built without the items.
  ASSERT_EQ(rpc(service, "getItem", pdfItem)["error"]["data"]["code"], "item_not_found");

  const json docs = json::parse(R"([{"key":"PDFITEM1","title":"The Pushed Title","abstractNote":")" +
                                std::string(120, 'a') +
                                R"(","annotation":"","creators":["Ada Lovelace"],"notes":null,"tags":null,
                                   "collections":null}])");
  auto init = service.post("/init", json{{"zotero_data_dir", zotero.string()}, {"docs", docs}}.dump());
  ASSERT_TRUE(init);
  ASSERT_EQ(json::parse(init->body)["Code"], 200) << init->body;
  ASSERT_TRUE(velq::test::wait_until(
      [&] { return rpc(service, "indexStatus", {{"source", "zotero"}})["result"]["status"] == "ready"; }, 60s))
      << service.stdout_text() << service.stderr_text();

  json got = rpc(service, "getItem", pdfItem);
  EXPECT_EQ(got["result"]["title"], "The Pushed Title") << got;
  got = rpc(service, "getItem", cacheItem);
  EXPECT_EQ(got["result"]["title"], "Cached Title") << got;
  got = rpc(service, "getContent", pdfItem);
  const std::string text = got["result"].is_object() ? got["result"].value("text", "") : "";
  EXPECT_NE(text.find(marker), std::string::npos) << got;
  got = rpc(service, "search", {{"targets", {"items"}}, {"query", marker}});
  EXPECT_EQ(got["result"]["results"].size(), 2u) << got;
  got = rpc(service, "searchPassages", {{"source", "zotero"}, {"docId", "PDFITEM1"}, {"query", marker}});
  EXPECT_EQ(got["result"]["passages"].size(), 1u) << got;
  EXPECT_TRUE(service.running());
}

// An item folder of two PDFs whose first ends in a references section that
// is cut: a word on the second PDF's first page is found on page 7 (six pages
// before it), and the item has nine pages.
TEST(DocsConsumerE2E, AnItemsSecondPdfIsNumberedOnFromTheFirstsPageCount) {
  ServiceProcess service({.env = {{"VELQUARIN_INDEX_WORKERS", "2"}}});
  ASSERT_TRUE(service.wait_ready()) << service.stderr_text();
  const fs::path zotero = service.scratch() / "zotero";
  const std::string marker = "secondpdfword8d1";
  velq::test::write_file(zotero / "storage/TWOPDFS1/1-first.pdf",
                         velq::test::build_pdf_of_pages({{"Sparse routing for small models"},
                                                         {"Body two"},
                                                         {"Body three"},
                                                         {"Body four"},
                                                         {"References", "[1] A. Author. A title."},
                                                         {"[2] B. Author. Another title."}}));
  velq::test::write_file(zotero / "storage/TWOPDFS1/2-second.pdf",
                         velq::test::build_pdf_of_pages({{"Supplement on " + marker}, {"Extra two"}, {"Extra three"}}));
  ASSERT_TRUE(service.post("/init", json{{"zotero_data_dir", zotero.string()}}.dump()));
  ASSERT_TRUE(velq::test::wait_until([&] { return batch_lines(service).size() >= 1; }, 60s))
      << service.stdout_text() << service.stderr_text();

  json got = rpc(service, "searchPassages", {{"source", "zotero"}, {"docId", "TWOPDFS1"}, {"query", marker}});
  ASSERT_EQ(got["result"]["passages"].size(), 1u) << got;
  EXPECT_EQ(got["result"]["passages"][0]["page"], 7) << got;
  got = rpc(service, "getItem", {{"source", "zotero"}, {"id", "TWOPDFS1"}});
  EXPECT_EQ(got["result"]["extra"]["totalPages"], 9) << got;
}

// A small PDF of many pages that share one content stream: the service takes
// no more of its text than QUILLMERE_MAX_FILE_TEXT_BYTES, says so in one
// line, and keeps running.
TEST(DocsConsumerE2E, APdfOfVeryManyPagesIsCutAtTheTextBudget) {
  ServiceProcess service({.env = {{"VELQUARIN_INDEX_WORKERS", "1"}, {"QUILLMERE_MAX_FILE_TEXT_BYTES", "65536"}}});
  ASSERT_TRUE(service.wait_ready()) << service.stderr_text();
  const fs::path zotero = service.scratch() / "zotero";
  const fs::path pdf = zotero / "storage/doc-0001/many-pages.pdf";
  std::vector<std::string> lines(40, "manypagesword3b7 wwwwwwwwwwwwwwww");
  velq::test::write_file(pdf, velq::test::build_pdf_of_shared_page(lines, 2000, 8));
  ASSERT_TRUE(service.post("/init", json{{"zotero_data_dir", zotero.string()}}.dump()));
  ASSERT_TRUE(velq::test::wait_until([&] { return batch_lines(service).size() >= 1; }, 60s))
      << service.stdout_text() << service.stderr_text();
  EXPECT_NE(batch_lines(service)[0].find("pdf: 1 indexed"), std::string::npos) << batch_lines(service)[0];
  EXPECT_NE(service.stdout_text().find(" holds more than 65536 bytes of page text"), std::string::npos)
      << service.stdout_text();

  service.kill(SIGKILL);
  ASSERT_TRUE(service.wait_exit(20s));
  InvertedIndex index;
  ASSERT_TRUE(index.load_index((service.data_root() / "standard-text-index").string()));
  auto pages = velq::test::pages_with_file_key(index, key_of(pdf));
  size_t bytes = 0;
  for (const auto& page : pages) bytes += page.text.size();
  EXPECT_LE(bytes, 65536u);
  EXPECT_GT(bytes, 60000u);
  ASSERT_FALSE(pages.empty());
  EXPECT_LT(pages.size(), 100u) << "of 2000";
  EXPECT_EQ(pages[0].meta->totalPages, 2000);
  index.stop_background_threads();
}

// A DOCX and a PPTX of a few KB whose parts declare an entity and expand to
// hundreds of MB of text: each is refused by the one log line naming it and
// counted failed, the service's peak grows by less than 100 MB over its
// idle one (measured as growth, since the sanitizer build's idle peak alone
// is about that; one bomb let through passes it many times), and the other
// office file of the batch is indexed as usual.
TEST(DocsConsumerE2E, EntityBombsAreRefusedWithoutTheirCost) {
  ServiceProcess service;
  ASSERT_TRUE(service.wait_ready()) << service.stderr_text();
  const uint64_t idle = service.peak_resident_bytes();
  const fs::path zotero = service.scratch() / "zotero";
  const fs::path docx = zotero / "storage/BOMBDOC1/bomb.docx";
  const fs::path pptx = zotero / "storage/BOMBPPT1/bomb.pptx";
  velq::test::write_file(docx, velq::test::docx_entity_bomb_bytes(size_t{4} << 20));
  velq::test::write_file(pptx, velq::test::pptx_entity_bomb_bytes(size_t{2} << 20, 2));
  velq::test::write_file(zotero / "storage/doc-0001/fine.docx", velq::test::docx_bytes({"bombneighbour docx"}));

  ASSERT_TRUE(service.post("/init", json{{"zotero_data_dir", zotero.string()}}.dump()));
  ASSERT_TRUE(velq::test::wait_until([&] { return batch_lines(service).size() >= 1; }, 120s))
      << service.stdout_text() << service.stderr_text();
  const uint64_t peak = service.peak_resident_bytes();
  EXPECT_EQ(batch_lines(service)[0],
            "[Index] Batch done: 3 files, 0 PDF workers, 0 PDFs parsed; docx: 1 indexed, 0 known, 1 failed; "
            "pptx: 0 indexed, 0 known, 1 failed; 0 new PDF pages, 0 PDFs not read");
  for (const fs::path& bomb : {docx, pptx}) {
    auto lines = lines_with(service.stderr_text() + service.stdout_text(), bomb.string());
    EXPECT_EQ(lines.size(), 1u) << bomb;
    for (const std::string& line : lines) EXPECT_NE(line.find("DOCTYPE"), std::string::npos) << line;
  }
  ASSERT_GT(idle, 0u);
  EXPECT_LT(peak - idle, uint64_t{100} << 20) << "peak resident bytes " << peak << ", idle " << idle;
  EXPECT_TRUE(service.running());
}

}  // namespace
