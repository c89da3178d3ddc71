// Index control and browsing through the real service: a vault build queued
// on the service's pool and watched through "indexStatus" and
// "listSources", incremental updates, a library scan of the reference
// manager's storage folder indexed by the documents consumer, and a group
// pushed, browsed and forgotten.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/rpc_call.h"
#include "support/service_process.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using velq::test::ServiceProcess;

// Every call in the test goes through this wrapper, so the checks below compare against what
// rpc_result returns for the method's result.
json call(const ServiceProcess& service, const std::string& method, const json& params) {
  return velq::test::rpc_result(service, method, params);
}

// Scans the listed sources by name and returns a JSON null on a miss; the group checks test that
// null with is_null, and reading "status" off a null object gives null, so a missing source fails
// the status comparison.
json source_named(const json& sources, const std::string& name) {
  for (const auto& source : sources) {
    if (source["name"] == name) return source;
  }
  return nullptr;
}

TEST(IndexControlE2E, VaultBuildsLibraryScansAndGroups) {
  velq::test::ServiceOptions options;
  // The vault path is named through the scratch placeholder; the test writes its notes under
  // service.scratch() / "vault" below.
  options.env = {{"QUILLMERE_OBSIDIAN_VAULT", "{scratch}/vault"}};
  ServiceProcess service(options);
  ASSERT_TRUE(service.wait_ready()) << service.stderr_text();
  const fs::path vault = service.scratch() / "vault";
  // A nested note with a front-matter tag and a top note with an inline tag give the one
  // collection and the two tags with count 1 checked below.
  velq::test::write_file(vault / "Projects/Alpha Notes/idea.md", "---\ntags: [machine learning]\n---\n# Idea\ntext");
  velq::test::write_file(vault / "top.md", "# Top\n#machine");
  const json obsidian = {{"source", "obsidian"}};

  // The build runs on the pool; the answer comes at once.
  EXPECT_EQ(call(service, "buildIndex", {{"source", "obsidian"}, {"force", true}}), json({{"started", true}}));
  // The build answers at once, so readiness is polled for up to 30 seconds, with the service's
  // error output shown on failure.
  ASSERT_TRUE(velq::test::wait_until([&] { return call(service, "indexStatus", obsidian)["status"] == "ready"; }, 30s))
      << service.stderr_text();
  // Two docs, one for each note written above.
  EXPECT_EQ(call(service, "indexStatus", obsidian),
            json({{"docs", 2}, {"message", nullptr}, {"source", "obsidian"}, {"status", "ready"}}));
  EXPECT_TRUE(service.wait_for_stderr("[Index] obsidian vault scan finished, added 2"));
  EXPECT_EQ(source_named(call(service, "listSources", json::object())["sources"], "obsidian")["status"], "ready");
  EXPECT_EQ(call(service, "listCollections", obsidian)["collections"][0]["id"], "Projects/Alpha Notes");
  EXPECT_EQ(call(service, "listTags", obsidian)["tags"],
            json::parse(R"([{"count":1,"tag":"machine"},{"count":1,"tag":"machine learning"}])"));

  // One note added after the build is what the first update picks up.
  velq::test::write_file(vault / "new.md", "new note");
  EXPECT_EQ(call(service, "updateIndex", obsidian), json({{"updated", 1}}));
  // A second update with nothing changed finds 0, so updates count only what changed.
  EXPECT_EQ(call(service, "updateIndex", obsidian), json({{"updated", 0}}));
  // Three items now: the two built notes and the one added.
  EXPECT_EQ(call(service, "getStats", obsidian), json({{"annotations", 0},
                                                       {"indexDocs", 3},
                                                       {"indexSizeBytes", nullptr},
                                                       {"items", 3},
                                                       {"notes", 0},
                                                       {"source", "obsidian"}}));

  // The library: the home folder's reference manager storage.
  const json zotero = {{"source", "zotero"}};
  // Before the storage folder exists the library is listed as unavailable.
  EXPECT_EQ(source_named(call(service, "listSources", json::object())["sources"], "zotero")["status"], "unavailable");
  EXPECT_EQ(call(service, "buildIndex", zotero), json({{"started", false}}));  // nothing to scan yet
  // One cached full text under the scratch home's storage folder is the whole library.
  velq::test::write_file(service.scratch() / "home/Zotero/storage/ABCD1234/.zotero-ft-cache",
                         "A cached full text about index control");
  EXPECT_EQ(call(service, "buildIndex", zotero), json({{"started", true}}));
  // Both the ready status and one doc are required, so a status left over from before the scan
  // does not end the wait.
  ASSERT_TRUE(velq::test::wait_until(
      [&] {
        json status = call(service, "indexStatus", zotero);
        return status["status"] == "ready" && status["docs"] == 1;
      },
      60s))
      << service.stdout_text() << service.stderr_text();
  EXPECT_EQ(source_named(call(service, "listSources", json::object())["sources"], "zotero")["status"], "ready");

  // A group: pushed, merged, listed, browsed and forgotten.
  const json group = {{"source", "zotero-group:42"}};
  // The push starts from the group's source member and gains its items.
  json push = group;
  push["items"] = json::parse(R"([{"key":"K1","title":"One","collections":["Shelf"],"tags":["g"]},
                                  {"key":"K2","title":"Two","collections":["Shelf"]}])");
  EXPECT_EQ(call(service, "indexGroupData", push), json({{"indexed", 2}}));
  // K2 is deleted and K3 added, leaving K1 and K3: hence deleted 1, indexed 1 and the two docs
  // checked below.
  push["items"] = json::parse(R"([{"key":"K2","deleted":true},{"key":"K3","title":"Three"}])");
  EXPECT_EQ(call(service, "syncGroupIndex", push), json({{"deleted", 1}, {"indexed", 1}}));
  EXPECT_FALSE(source_named(call(service, "listSources", json::object())["sources"], "zotero-group:42").is_null());
  EXPECT_EQ(call(service, "indexStatus", group)["docs"], 2);
  // Only K1 is left in "Shelf": K2 was deleted and K3 has no collections.
  EXPECT_EQ(call(service, "listCollectionItems", {{"source", "zotero-group:42"}, {"containerId", "Shelf"}}),
            json::parse(R"({"items":[{"authors":[],"id":"K1","itemType":"document","relevance":1.0,"title":"One",
                                      "type":"item"}]})"));
  // Group pages count in the library at once.
  EXPECT_EQ(call(service, "getStats", zotero)["indexDocs"], 4);
  // Once forgotten, the group's status is "missing" and it drops out of the source list.
  EXPECT_EQ(call(service, "deleteGroupIndex", group), json({{"deleted", true}}));
  EXPECT_EQ(call(service, "indexStatus", group)["status"], "missing");
  EXPECT_TRUE(source_named(call(service, "listSources", json::object())["sources"], "zotero-group:42").is_null());
  EXPECT_TRUE(service.running());
}

}  // namespace
