// "/init" against the real binary: the route is registered, answers with its
// codes, and a refused folder is not taken; a storm of calls while a batch
// is indexed leaves one batch waiting.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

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

}  // namespace
