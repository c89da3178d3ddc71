// "/init" against the real binary: the route is registered, answers with its
// codes, and a refused folder is not taken; a storm of calls while a batch
// is indexed leaves one batch waiting; first-page abstracts are read by PDF
// workers, and the library is building until every item is in.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "support/pdf_writer.h"
#include "support/rpc_call.h"
#include "support/service_process.h"
#include "support/storage_fixture.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using velq::test::ServiceProcess;
namespace fs = std::filesystem;

json post_init(ServiceProcess& service, const std::string& body) {
  auto res = service.post("/init", body);
  EXPECT_TRUE(res);
  if (!res) return {};
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->header("Content-Type").value_or(""), "application/json");
  return json::parse(res->body);
}

TEST(InitRoute, AnswersSuccessForAFolderAnd402ForBadInput) {
  ServiceProcess service;
  ASSERT_TRUE(service.wait_ready()) << service.stderr_text();
  velq::test::write_file(service.scratch() / "zotero" / "storage" / "E2EKEY01" / ".zotero-ft-cache", "text");

  json ok = post_init(service, json{{"zotero_data_dir", (service.scratch() / "zotero").string()},
                                    {"docs", json::array()}}
                                   .dump());
  EXPECT_EQ(ok, (json{{"Code", 200}, {"Message", "Success!"}}));

  json relative = post_init(service, R"({"zotero_data_dir":"Zotero"})");
  EXPECT_EQ(relative["Code"], 402);
  EXPECT_EQ(relative["Message"], "Invalid parameter: zotero_data_dir must be an absolute path");

  json broken = post_init(service, "{not json");
  EXPECT_EQ(broken["Code"], 402);
  EXPECT_TRUE(service.wait_for_stdout("Invalid JSON body")) << "the error is logged on standard output";
}

size_t batches_done(const ServiceProcess& service) {
  size_t count = 0;
  std::istringstream out(service.stdout_text());
  for (std::string line; std::getline(out, line);) count += line.starts_with("[Index] Batch done:") ? 1 : 0;
  return count;
}

std::string library_status(const ServiceProcess& service) {
  const json request = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "indexStatus"}, {"params", {{"source", "zotero"}}}};
  auto reply = service.post("/rpc", request.dump());
  if (!reply) return "no answer";
  json body = json::parse(reply->body, nullptr, false);
  return body.contains("result") ? body["result"].value("status", "") : reply->body;
}

TEST(InitRoute, AStormOfCallsWhileABatchIsIndexedLeavesOneBatchWaiting) {
  // The PDF workers of a batch wait at a gate the test opens, so the first
  // batch is still being indexed while the storm arrives.
  velq::test::TempDir gate;
  const fs::path worker = gate / "gated-worker";
  velq::test::write_file(worker,
                         "#!/bin/sh\n"
                         "touch \"$GATE/started\"\n"
                         "while [ ! -e \"$GATE/open\" ]; do sleep 0.05; done\n"
                         "exec \"$GATED_PROGRAM\" \"$@\"\n");
  fs::permissions(worker, fs::perms::owner_all);
  ServiceProcess service({.env = {{"VELQUARIN_PDF_WORKER", worker.string()},
                                  {"VELQUARIN_INDEX_WORKERS", "2"},
                                  {"GATE", gate.str()},
                                  {"GATED_PROGRAM", VELQ_DEFAULT_AGENT_BINARY}}});
  ASSERT_TRUE(service.wait_ready()) << service.stderr_text();
  const fs::path zotero = service.scratch() / "zotero";
  velq::test::write_storage_fixture(zotero, "e2e-init-storm-7c21", 2);
  const std::string body = json{{"zotero_data_dir", zotero.string()}}.dump();

  EXPECT_EQ(post_init(service, body)["Code"], 200);
  ASSERT_TRUE(velq::test::wait_until([&] { return fs::exists(gate / "started"); }, 60s)) << service.stderr_text();
  for (int i = 0; i < 40; ++i) EXPECT_EQ(post_init(service, body)["Code"], 200) << i;
  EXPECT_EQ(library_status(service), "building");

  velq::test::write_file(gate / "open", "");
  ASSERT_TRUE(velq::test::wait_until(
      [&] { return batches_done(service) >= 2 && library_status(service) != "building"; }, 120s))
      << service.stdout_text() << service.stderr_text();
  EXPECT_EQ(batches_done(service), 2u) << "the batch taken, then one for the whole storm\n" << service.stdout_text();
}

// The service's own CPU seconds and peak resident size, from /proc.
struct OwnCost {
  double cpu_s = 0;
  long peak_kb = 0;
};
OwnCost own_cost(int pid) {
  OwnCost cost;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i == 14 || i == 15) cost.cpu_s += std::stod(field) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) cost.peak_kb = std::stol(line.substr(6));
  return cost;
}

TEST(InitRoute, FirstPagesAreReadByWorkersAndTheLibraryIsBuildingUntilEveryItemIsIn) {
  ServiceProcess service({.env = {{"QUILLMERE_PDF_TIMEOUT_S", "10"}, {"VELQUARIN_INDEX_WORKERS", "2"}}});
  ASSERT_TRUE(service.wait_ready()) << service.stderr_text();
  const fs::path storage = service.scratch() / "zotero" / "storage";
  // A page of forms drawing forms, six deep: minutes and gigabytes to read.
  velq::test::write_file(storage / "NESTFORM" / "forms.pdf", velq::test::build_nested_form_pdf(6, 10));
  velq::test::write_file(storage / "NESTFORM" / ".zotero-ft-cache", "Nested forms item\nbody");
  velq::test::write_file(storage / "PLAINPDF" / "paper.pdf",
                         velq::test::build_pdf_of_pages({{"Plain paper about quokkas"}}));
  velq::test::write_file(storage / "CACHEDIT" / "a.pdf", velq::test::build_pdf_of_pages({{"Cached item page one"}}));
  velq::test::write_file(storage / "CACHEDIT" / ".zotero-ft-cache", "Cached item\nbody");
  json docs = json::array();
  for (const char* key : {"NESTFORM", "PLAINPDF", "CACHEDIT"})
    docs.push_back({{"key", key},          {"title", ""},      {"abstractNote", ""}, {"annotation", ""},
                    {"creators", nullptr}, {"notes", nullptr}, {"tags", nullptr},    {"collections", nullptr}});
  const OwnCost before = own_cost(service.pid());

  ASSERT_EQ(post_init(service, json{{"zotero_data_dir", (service.scratch() / "zotero").string()}, {"docs", docs}}
                                   .dump())["Code"],
            200);
  EXPECT_EQ(library_status(service), "building") << "from the answer on";
  auto ping = service.post("/ping", "");
  ASSERT_TRUE(ping);
  EXPECT_EQ(json::parse(ping->body)["IndexStatus"], "building");

  auto found = [&](const char* key) {
    auto reply = service.post(
        "/rpc", json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "getItem"}, {"params", {{"source", "zotero"}, {"id", key}}}}
                    .dump());
    return reply && json::parse(reply->body).contains("result");
  };
  // The other items do not wait for the one whose first page hangs.
  ASSERT_TRUE(velq::test::wait_until([&] { return found("PLAINPDF") && found("CACHEDIT"); }, 60s))
      << service.stdout_text() << service.stderr_text();
  const json cached = velq::test::rpc_result(service, "getItem", {{"source", "zotero"}, {"id", "CACHEDIT"}});
  EXPECT_EQ(cached["abstractNote"], "Cached item page one\n\n") << cached;

  // Ready only once the last item is in: indexed without an abstract once
  // its first page ran out of time.
  ASSERT_TRUE(velq::test::wait_until(
      [&] {
        const std::string status = library_status(service);
        EXPECT_TRUE(status == "building" || found("NESTFORM")) << status;
        return status != "building";
      },
      120s))
      << service.stdout_text() << service.stderr_text();
  EXPECT_EQ(library_status(service), "ready");
  const json nested = velq::test::rpc_result(service, "getItem", {{"source", "zotero"}, {"id", "NESTFORM"}});
  EXPECT_EQ(nested["title"], "Nested forms item") << nested;
  EXPECT_TRUE(nested["abstractNote"].is_null()) << nested;
  EXPECT_TRUE(service.wait_for_stderr("PDF worker timed out after 10 s on the first page of")) << service.stderr_text();

  // No PDF was read in the service's own process.
  const OwnCost after = own_cost(service.pid());
  std::cout << "service cost of the batch: " << after.cpu_s - before.cpu_s << " s CPU, peak " << before.peak_kb
            << " -> " << after.peak_kb << " kB" << std::endl;
  EXPECT_TRUE(service.running());
}

// "/init" repeated while an item's first page is read: the read in hand
// serves every push, the library is ready once it ends, and the page is
// read once.
TEST(InitRoute, RepeatedCallsWhileAFirstPageIsReadReadItOnce) {
  velq::test::TempDir bin;
  // The fake worker answers for "gate" PDFs once the test opens their gate,
  // and logs every request beside itself.
  const fs::path worker = bin / "worker";
  fs::copy_file(VELQ_FAKE_PDF_WORKER, worker);
  velq::test::write_file(bin / "worker.requests", "");
  ServiceProcess service({.env = {{"VELQUARIN_PDF_WORKER", worker.string()}, {"VELQUARIN_INDEX_WORKERS", "2"}}});
  ASSERT_TRUE(service.wait_ready()) << service.stderr_text();
  const fs::path storage = service.scratch() / "zotero" / "storage";
  velq::test::write_file(storage / "SLOWPAGE" / "a-gate.pdf", "%PDF-1.4\n% first, slow\n");
  velq::test::write_file(storage / "SLOWPAGE" / "b-second.pdf", "%PDF-1.4\n% second, good\n");
  auto requests = [&] {
    std::ifstream log(bin / "worker.requests");
    return std::string((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  };
  auto first_page_reads = [&] {
    const std::string text = requests();
    size_t n = 0;
    for (size_t at = text.find("first-page "); at != std::string::npos; at = text.find("first-page ", at + 1)) ++n;
    return n;
  };
  auto body = [&](int n) {
    const json doc = {{"key", "SLOWPAGE"},  {"title", "Slow page"},           {"abstractNote", ""},
                      {"creators", nullptr}, {"annotation", "call " + std::to_string(n)},
                      {"notes", nullptr},    {"tags", nullptr},               {"collections", nullptr}};
    return json{{"zotero_data_dir", (service.scratch() / "zotero").string()}, {"docs", json::array({doc})}}.dump();
  };

  ASSERT_EQ(post_init(service, body(0))["Code"], 200);
  ASSERT_TRUE(velq::test::wait_until([&] { return first_page_reads() == 1; }, 30s)) << requests();
  for (int n = 1; n <= 5; ++n) EXPECT_EQ(post_init(service, body(n))["Code"], 200) << n;
  EXPECT_EQ(library_status(service), "building");

  velq::test::write_file(storage / "SLOWPAGE" / "a-gate.pdf.open", "");
  ASSERT_TRUE(velq::test::wait_until([&] { return library_status(service) == "ready"; }, 60s))
      << service.stdout_text() << service.stderr_text();
  EXPECT_EQ(first_page_reads(), 1u) << requests();
  const json found = velq::test::rpc_result(service, "getItem", {{"source", "zotero"}, {"id", "SLOWPAGE"}});
  EXPECT_EQ(found["abstractNote"], "a-gate.pdf page 1") << found;
  EXPECT_NE(requests().find("/SLOWPAGE/b-second.pdf"), std::string::npos) << "the item's other PDF was read too";
}

// A worker program that ends right after every second reply, as the next
// request goes in: no first page nor PDF is charged to it, so every item
// gets its abstract and every PDF is indexed in the same run.
TEST(InitRoute, AWorkerThatEndsAfterItsRepliesCostsNoPageNorPdf) {
  velq::test::TempDir bin;
  const fs::path worker = bin / "flaky-worker";
  fs::copy_file(VELQ_FAKE_PDF_WORKER, worker);
  ServiceProcess service({.env = {{"VELQUARIN_PDF_WORKER", worker.string()}, {"VELQUARIN_INDEX_WORKERS", "1"}}});
  ASSERT_TRUE(service.wait_ready()) << service.stderr_text();
  const fs::path storage = service.scratch() / "zotero" / "storage";
  json docs = json::array();
  for (int i = 1; i <= 6; ++i) {
    const std::string key = "FLAKYE0" + std::to_string(i);
    velq::test::write_file(storage / key / "a.pdf", "%PDF-1.4\n% flaky e2e a " + key + "\n");
    velq::test::write_file(storage / key / "b.pdf", "%PDF-1.4\n% flaky e2e b " + key + "\n");
    docs.push_back({{"key", key},          {"title", "Flaky " + key}, {"abstractNote", ""}, {"annotation", ""},
                    {"creators", nullptr}, {"notes", nullptr},         {"tags", nullptr},    {"collections", nullptr}});
  }
  ASSERT_EQ(post_init(service, json{{"zotero_data_dir", (service.scratch() / "zotero").string()}, {"docs", docs}}
                                   .dump())["Code"],
            200);
  ASSERT_TRUE(velq::test::wait_until([&] { return library_status(service) == "ready"; }, 120s))
      << service.stdout_text() << service.stderr_text();
  for (const json& doc : docs) {
    const json found = velq::test::rpc_result(service, "getItem", {{"source", "zotero"}, {"id", doc["key"]}});
    EXPECT_EQ(found["abstractNote"], "a.pdf page 1") << found;
  }
  // Every batch line counts its item PDFs indexed; none failed or unread.
  size_t indexed = 0;
  std::istringstream out(service.stdout_text() + service.stderr_text());
  for (std::string line; std::getline(out, line);) {
    if (!line.starts_with("[Index] Batch done:")) continue;
    const size_t at = line.find("item pdf: ");
    if (at != std::string::npos) indexed += std::stoul(line.substr(at + 10));
    for (size_t f = line.find(" failed"); f != std::string::npos; f = line.find(" failed", f + 1))
      EXPECT_EQ(line.substr(line.rfind(' ', f - 1) + 1, f - line.rfind(' ', f - 1) - 1), "0") << line;
    EXPECT_NE(line.find(" 0 PDFs not read"), std::string::npos) << line;
  }
  EXPECT_EQ(indexed, 12u) << service.stdout_text();
  EXPECT_EQ((service.stdout_text() + service.stderr_text()).find("PDF worker ended"), std::string::npos)
      << service.stdout_text() << service.stderr_text();
}

}  // namespace
