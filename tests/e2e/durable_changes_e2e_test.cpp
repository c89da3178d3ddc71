// What the real service acknowledges survives kill -9 right after the
// answer: a group push that answered {"indexed": n}, and a vault build that
// "indexStatus" reported ready. The second run turns realtime seals off, so
// only pages that were written as searchable segments can be found; until
// its start-up load has ended, it reports the sources as "building".

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "support/rpc_call.h"
#include "support/service_process.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using velq::test::ServiceOptions;
using velq::test::ServiceProcess;

using Env = std::vector<std::pair<std::string, std::string>>;

json call(const ServiceProcess& service, const std::string& method, const json& params) {
  return velq::test::rpc_result(service, method, params);
}

void kill_now(ServiceProcess& service) {
  service.kill(SIGKILL);
  ASSERT_TRUE(service.wait_exit(20s));
}

// Starts the service again on the same data root, without realtime seals,
// and waits until the start-up load of the source's index has ended.
std::unique_ptr<ServiceProcess> restart(Env env, const json& source) {
  env.emplace_back("VELQUARIN_REALTIME_SEARCH_MS", "-1");
  ServiceOptions options;
  options.env = std::move(env);
  auto service = std::make_unique<ServiceProcess>(options);
  EXPECT_TRUE(service->wait_ready()) << service->stderr_text();
  EXPECT_TRUE(velq::test::wait_until([&] { return call(*service, "indexStatus", source)["status"] != "building"; }, 30s))
      << service->stderr_text();
  // "/ping" sums up every index and the queue, so it may say building a
  // moment longer than the one source asked above.
  EXPECT_TRUE(velq::test::wait_until(
      [&] {
        auto ping = service->post("/ping", "");
        return ping && json::parse(ping->body)["IndexStatus"] == "ready";
      },
      30s))
      << service->stderr_text();
  return service;
}

TEST(DurableChangesE2E, AGroupPushIsFoundAfterAKillRightAfterItsAnswer) {
  velq::test::TempDir root;
  const Env env = {{"QUILLMERE_ROOT_DIR", root.str() + "/data"}};
  const std::string group = "zotero-group:77";
  json items = json::array();
  for (int i = 0; i < 20; ++i)
    items.push_back({{"key", "PUSH" + std::to_string(i)}, {"title", "Pushed xylophone " + std::to_string(i)}});
  {
    ServiceOptions options;
    options.env = env;
    ServiceProcess service(options);
    ASSERT_TRUE(service.wait_ready()) << service.stderr_text();
    ASSERT_EQ(call(service, "indexGroupData", {{"source", group}, {"items", items}}), json({{"indexed", 20}}));
    kill_now(service);
  }
  auto service = restart(env, {{"source", "zotero"}});
  const json found = call(*service, "search", {{"source", group}, {"targets", {"items"}}, {"query", "xylophone"}, {"k", 50}});
  EXPECT_EQ(found["results"].size(), 20u) << found.dump() << service->stderr_text();
  EXPECT_EQ(call(*service, "indexStatus", {{"source", "zotero"}})["docs"], 20);
}

// A group store's bound comes from its setting: a push past it is refused
// with an error naming it, and the store file keeps its bytes. A store file
// that another process replaced is what the next request reads, while the
// service runs and after a restart.
TEST(DurableChangesE2E, AGroupStoreKeepsItsBoundAndFollowsItsFile) {
  velq::test::TempDir root;
  const Env env = {{"QUILLMERE_ROOT_DIR", root.str() + "/data"}, {"QUILLMERE_GROUP_STORE_MAX_BYTES", "2000"}};
  const std::string group = "zotero-group:78";
  const auto store = root.path() / "data/quillmere-groups" / (group + ".json");
  const auto replace_store = [&](const std::string& note) {
    const json items = {{{"key", "A"}, {"title", "Alpha"}}, {{"key", "Z"}, {"title", "Zeta"}, {"noteHtml", note}}};
    velq::test::write_file(root.path() / "elsewhere", json({{"items", items}}).dump());
    std::filesystem::rename(root.path() / "elsewhere", store);
  };
  const auto passages = [&](const ServiceProcess& service, const std::string& query) {
    return call(service, "searchPassages", {{"source", group}, {"docId", "Z"}, {"query", query}})["passages"];
  };
  ServiceOptions options;
  options.env = env;
  {
    ServiceProcess service(options);
    ASSERT_TRUE(service.wait_ready()) << service.stderr_text();
    ASSERT_EQ(call(service, "indexGroupData", {{"source", group}, {"items", {{{"key", "A"}, {"title", "Alpha"}}}}}),
              json({{"indexed", 1}}));
    const std::string before = velq::test::read_file(store);
    const json push = {{"source", group}, {"items", {{{"key", "B"}, {"noteHtml", std::string(3000, 'b')}}}}};
    const json request = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "indexGroupData"}, {"params", push}};
    auto reply = service.post("/rpc", request.dump());
    ASSERT_TRUE(reply);
    const json body = json::parse(reply->body);
    ASSERT_TRUE(body.contains("error")) << reply->body;
    EXPECT_NE(body["error"]["message"].get<std::string>().find(
                  "past its bound of 2000 bytes (QUILLMERE_GROUP_STORE_MAX_BYTES)"),
              std::string::npos)
        << reply->body;
    // The client's own error, not the service's failure.
    EXPECT_EQ(body["error"]["data"]["code"], "store_full") << reply->body;
    EXPECT_EQ(service.stderr_text().find("[rpc] internal error"), std::string::npos) << service.stderr_text();
    EXPECT_EQ(velq::test::read_file(store), before);

    replace_store("a zeta note");
    EXPECT_EQ(passages(service, "zeta").size(), 1u);
    kill_now(service);
  }
  replace_store("an omega note");
  // What a push killed while it wrote leaves behind.
  const auto leftover = store.parent_path() / (group + ".json.tmp-Ab12Cd");
  velq::test::write_file(leftover, std::string(4096, '{'));
  ServiceProcess service(options);
  ASSERT_TRUE(service.wait_ready()) << service.stderr_text();
  EXPECT_FALSE(std::filesystem::exists(leftover));
  EXPECT_EQ(passages(service, "zeta"), json::array());
  EXPECT_EQ(passages(service, "omega").size(), 1u);
}

TEST(DurableChangesE2E, AVaultBuildIsFoundAfterAKillRightAfterItIsReady) {
  velq::test::TempDir root;
  const Env env = {{"QUILLMERE_ROOT_DIR", root.str() + "/data"}, {"QUILLMERE_OBSIDIAN_VAULT", root.str() + "/vault"}};
  velq::test::write_file(root.path() / "vault/a.md", "# Alpha\nmarimba");
  velq::test::write_file(root.path() / "vault/sub/b.md", "# Beta\nmarimba");
  const json vault = {{"source", "obsidian"}};
  {
    ServiceOptions options;
    options.env = env;
    ServiceProcess service(options);
    ASSERT_TRUE(service.wait_ready()) << service.stderr_text();
    ASSERT_EQ(call(service, "buildIndex", {{"source", "obsidian"}, {"force", true}}), json({{"started", true}}));
    ASSERT_TRUE(velq::test::wait_until([&] { return call(service, "indexStatus", vault)["status"] == "ready"; }, 30s))
        << service.stderr_text();
    kill_now(service);
  }
  auto service = restart(env, vault);
  EXPECT_EQ(call(*service, "indexStatus", vault),
            json({{"docs", 2}, {"message", nullptr}, {"source", "obsidian"}, {"status", "ready"}}))
      << service->stderr_text();
  const json found = call(*service, "search", {{"source", "obsidian"}, {"targets", {"items"}}, {"query", "marimba"}});
  EXPECT_EQ(found["results"].size(), 2u) << found.dump();
  // Nothing was left to restore.
  EXPECT_EQ(call(*service, "updateIndex", vault), json({{"updated", 0}}));
}

}  // namespace
