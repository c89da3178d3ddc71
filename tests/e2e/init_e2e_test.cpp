// "/init" against the real binary: the route is registered, answers with its
// codes, and a refused folder is not taken.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/service_process.h"
#include "support/temp_dir.h"

namespace {

using nlohmann::json;
using velq::test::ServiceProcess;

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

}  // namespace
