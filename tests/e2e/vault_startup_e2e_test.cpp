// The start-up load of the vault index in the real binary: it writes an empty
// vault index under the data root when there is none, and leaves a damaged
// one on disk as it is; a stored note whose path became a link to a file
// outside the vault is not served after a restart.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "support/rpc_call.h"
#include "support/service_process.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "textindex/index_format.h"

namespace fs = std::filesystem;

namespace {

using velq::test::ServiceOptions;
using velq::test::ServiceProcess;
using velq::test::TempDir;

TEST(VaultStartUp, LoadWritesAnEmptyIndexAndKeepsADamagedOne) {
  TempDir root;
  ServiceOptions o;
  o.env = {{"QUILLMERE_ROOT_DIR", root.str() + "/data"}};
  const std::string metadata = velq::index_format::indexMetadataPath(root.str() + "/data/obsidian-text-index");
  {
    ServiceProcess service(o);
    ASSERT_TRUE(service.wait_ready()) << service.stderr_text();
    EXPECT_TRUE(velq::test::wait_until([&] { return fs::exists(metadata); }, std::chrono::seconds(20)))
        << service.stderr_text();
  }
  velq::test::write_file(metadata, "damaged");
  {
    ServiceProcess service(o);
    ASSERT_TRUE(service.wait_ready()) << service.stderr_text();
    EXPECT_TRUE(velq::test::wait_until(
        [&] { return service.stderr_text().find("vault index") != std::string::npos; }, std::chrono::seconds(20)))
        << service.stderr_text();
    EXPECT_EQ(velq::test::read_file(metadata), "damaged");
  }
}

// The JSON-RPC error message of a call, or "no error".
std::string rpc_error_message(const ServiceProcess& service, const std::string& method, const nlohmann::json& params) {
  const nlohmann::json request = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", params}};
  auto reply = service.post("/rpc", request.dump());
  if (!reply) return "no answer";
  const nlohmann::json body = nlohmann::json::parse(reply->body);
  return body.contains("error") ? body["error"]["message"].get<std::string>() : "no error";
}

TEST(VaultStartUp, AStoredNoteWhoseLinkNowLeavesTheVaultIsNotServed) {
  TempDir root;
  const fs::path vault = root / "vault";
  velq::test::write_file(vault / "real.md", "inside text");
  velq::test::write_file(vault / "target.md", "target text");
  velq::test::write_file(root / "outside" / "passwd", "root:x:0:0:root:/root:/bin/bash\n");
  fs::create_symlink("target.md", vault / "linked.md");
  ServiceOptions o;
  o.env = {{"QUILLMERE_ROOT_DIR", root.str() + "/data"}, {"QUILLMERE_OBSIDIAN_VAULT", vault.string()}};
  const nlohmann::json obsidian = {{"source", "obsidian"}};
  {
    ServiceProcess service(o);
    ASSERT_TRUE(service.wait_ready()) << service.stderr_text();
    ASSERT_EQ(velq::test::rpc_result(service, "updateIndex", obsidian), nlohmann::json({{"updated", 3}}));
  }
  // As a vault index written before links out of the vault were refused.
  fs::remove(vault / "linked.md");
  fs::create_symlink(root / "outside" / "passwd", vault / "linked.md");
  ServiceProcess service(o);
  ASSERT_TRUE(service.wait_ready()) << service.stderr_text();
  // Answered once the start-up load has ended: the vault indexed anew.
  EXPECT_EQ(velq::test::rpc_result(service, "getStats", obsidian)["items"], 2) << service.stderr_text();
  EXPECT_EQ(rpc_error_message(service, "getContent", {{"source", "obsidian"}, {"id", "linked.md"}}),
            "unknown item \"linked.md\"");
  const nlohmann::json grep = {{"source", "obsidian"}, {"targets", {"items"}}, {"pattern", "target text"}};
  EXPECT_EQ(velq::test::rpc_result(service, "grep", grep)["total"], 1);  // target.md alone
  EXPECT_EQ(velq::test::rpc_result(service, "getContent", {{"source", "obsidian"}, {"id", "real.md"}})["text"],
            "inside text");
}

}  // namespace
