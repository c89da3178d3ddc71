// The browse methods through the method table: the source list and its
// states, collections with and without a parent, collection items and tags
// of the vault (folders with spaces) and of a group, the counts of each
// source, and the two empty lists.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>

#include "index_fixture.h"
#include "ingest/file_indexing.h"
#include "rpc/vault_build.h"
#include "textindex/inverted_index.h"

namespace {

using nlohmann::json;
using velq::test::IndexFixture;

// Parameters that select the vault source, shared by the vault calls below.
const json kVault = {{"source", "obsidian"}};

// The listSources entry expected for a group: fixed capabilities and targets, status "ready", not
// writable, with name and displayName both set to the group id.
json groupEntry(const std::string& name) {
  json entry = json::parse(R"({"capabilities":["search","browse","grep"],"status":"ready",
                               "targets":["items","annotations","notes"],"type":"zotero-group","writable":false})");
  entry["displayName"] = name;
  entry["name"] = name;
  return entry;
}

TEST_F(IndexFixture, SourcesNameTheLibraryTheVaultAndEachStoreFile) {
  std::filesystem::create_directories(quillmere_rpc::group_store_dir());
  velq::test::write_file(std::filesystem::path(quillmere_rpc::group_store_dir()) / ".json", "{}");
  velq::test::write_file(std::filesystem::path(quillmere_rpc::group_store_dir()) / "notes.txt", "{}");
  quillmere_rpc::save_group_items("zotero-group:7", json::array());
  quillmere_rpc::save_group_items("zotero-group:10", json::array());

  json sources = call("listSources", json::object())["sources"];
  ASSERT_EQ(sources.size(), 4u);
  const json library = sources[0];
  EXPECT_EQ(library["name"], "zotero");
  EXPECT_EQ(library["displayName"], "Zotero Library");
  EXPECT_EQ(library["type"], "zotero");
  // The library reads "unavailable" while the process index has no documents, so the expected
  // status depends on get_total_docs when the test runs.
  EXPECT_EQ(library["status"], get_total_docs() < 1 ? "unavailable" : "ready");
  EXPECT_EQ(library["browseModes"], json({"collections", "tags", "items"}));
  EXPECT_EQ(library["capabilities"], json({"search", "passages", "fulltext", "grep"}));
  EXPECT_EQ(library["targets"], json({"items", "annotations", "notes"}));
  EXPECT_EQ(library["writable"], false);
  // The vault is "unavailable" before any build, offers "folders" instead of "collections", and
  // targets only items.
  EXPECT_EQ(sources[1], json({{"browseModes", {"folders", "tags", "items"}},
                              {"capabilities", {"search", "passages", "fulltext", "mixed-search", "grep"}},
                              {"displayName", "Obsidian Vault"},
                              {"name", "obsidian"},
                              {"status", "unavailable"},
                              {"targets", json::array({"items"})},
                              {"type", "vault"},
                              {"writable", false}}));
  EXPECT_EQ(sources[2], groupEntry("zotero-group:10"));
  EXPECT_EQ(sources[3], groupEntry("zotero-group:7"));

  // The vault's state follows its notes and its builds.
  writeNote("n.md", "note");
  // buildIndex only queues a job: the status reads "building" until runJobs runs it, then "ready".
  call("buildIndex", kVault);
  EXPECT_EQ(call("listSources", json::object())["sources"][1]["status"], "building");
  runJobs();
  EXPECT_EQ(call("listSources", json::object())["sources"][1]["status"], "ready");

  // Without a vault folder the vault is no source.
  quillmere_rpc::set_vault_folder_reader({});
  sources = call("listSources", json::object())["sources"];
  ASSERT_EQ(sources.size(), 3u);
  EXPECT_EQ(sources[1]["name"], "zotero-group:10");
}

// Three notes: two in a folder whose name holds a space, one at the root; tags come from
// front-matter lists and inline #tags, and updateIndex must report all three as updated.
class VaultBrowse : public IndexFixture {
 protected:
  void SetUp() override {
    IndexFixture::SetUp();
    writeNote("Projects/Alpha Notes/idea.md", "---\ntags: [machine learning, b]\n---\n# Idea\nText #b");
    writeNote("Projects/Alpha Notes/plan.md", "Plan #b #c");
    writeNote("top.md", "---\ntitle: Top\ndate: 2020-01-01\n---\n#c");
    ASSERT_EQ(call("updateIndex", kVault), json({{"updated", 3}}));
  }
};

// The folder becomes one collection whose id and name are its full relative path, and the root
// note makes none. idea.md takes its title from its heading, plan.md falls back to its file stem.
// Relevance falls by position, 1.0 then 0.95. "b" counts 2 even though idea.md names it twice, so
// tags count once per note.
TEST_F(VaultBrowse, FoldersAreCollectionsWithTheirSpaces) {
  EXPECT_EQ(call("listCollections", kVault),
            json::parse(R"({"collections":[{"hasChildren":false,"id":"Projects/Alpha Notes",
              "name":"Projects/Alpha Notes","numItems":2,"parentId":null}]})"));
  EXPECT_EQ(call("listCollectionItems", {{"source", "obsidian"}, {"containerId", "Projects/Alpha Notes"}}),
            json::parse(R"({"items":[
              {"id":"Projects/Alpha Notes/idea.md","itemType":"note","relevance":1.0,"title":"Idea","type":"item"},
              {"id":"Projects/Alpha Notes/plan.md","itemType":"note","relevance":0.95,"title":"plan","type":"item"}]})"));
  EXPECT_EQ(call("listTags", kVault), json::parse(R"({"tags":[{"count":2,"tag":"b"},{"count":2,"tag":"c"},
              {"count":1,"tag":"machine learning"}]})"));
  EXPECT_EQ(call("getStats", kVault), json({{"annotations", 0},
                                            {"indexDocs", 3},
                                            {"indexSizeBytes", nullptr},
                                            {"items", 3},
                                            {"notes", 0},
                                            {"source", "obsidian"}}));
}

// Collections are flat: any non-empty string parentId, known or not, gives nothing, while "", null
// or a non-string such as 5 counts as no parent and lists the top level.
TEST_F(VaultBrowse, ParentIdsHaveNoChildren) {
  struct Case {
    json parentId;
    size_t collections;
  } cases[] = {{"Projects/Alpha Notes", 0}, {"x", 0}, {"", 1}, {nullptr, 1}, {5, 1}};
  for (const auto& c : cases) {
    json params = kVault;
    params["parentId"] = c.parentId;
    EXPECT_EQ(call("listCollections", params)["collections"].size(), c.collections) << c.parentId.dump();
  }
}

// Collection and tag counts skip any item that has a "deleted" key, so "Reading" counts only A and
// "t1" counts 1. Items and stats skip only "deleted": true, so B is listed and stats count A, B
// and D.
TEST_F(IndexFixture, GroupBrowseReadsTheStoreFile) {
  const std::string group = "zotero-group:browse";
  const json source = {{"source", group}};
  quillmere_rpc::save_group_items(group, json::parse(R"([
    {"key":"A","title":"First","collections":["Reading"],"tags":["t1","t2"],"creators":["Ann"],
     "annotation":{"text":"hl"},"noteHtml":"<p>n</p>"},
    {"key":"B","deleted":false,"title":"Second","collections":["Reading"],"tags":["t1"]},
    {"key":"C","deleted":true,"collections":["Reading"],"tags":["t1"],"noteHtml":"<p>gone</p>"},
    {"key":"D","collections":["Other"],"tags":["t2","t3"]}
  ])"));
  EXPECT_EQ(call("listCollections", source)["collections"],
            json::parse(R"([{"hasChildren":false,"id":"Other","name":"Other","numItems":1,"parentId":null},
                            {"hasChildren":false,"id":"Reading","name":"Reading","numItems":1,"parentId":null}])"));
  // A's creators become "authors", and a missing item type becomes "document".
  const json items = call("listCollectionItems", {{"source", group}, {"containerId", "Reading"}})["items"];
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0], json::parse(R"({"authors":["Ann"],"id":"A","itemType":"document","relevance":1.0,
                                      "title":"First","type":"item"})"));
  EXPECT_EQ(items[1]["id"], "B");
  EXPECT_EQ(items[1]["relevance"], 0.95);
  EXPECT_EQ(call("listTags", source)["tags"],
            json::parse(R"([{"count":2,"tag":"t2"},{"count":1,"tag":"t1"},{"count":1,"tag":"t3"}])"));
  EXPECT_EQ(call("getStats", source), json({{"annotations", 1},
                                            {"indexDocs", nullptr},
                                            {"indexSizeBytes", nullptr},
                                            {"items", 3},
                                            {"notes", 1},
                                            {"source", group}}));
  // A group without a store file reads as an empty group.
  const json empty = {{"source", "zotero-group:none"}};
  EXPECT_EQ(call("listCollections", empty), json({{"collections", json::array()}}));
  EXPECT_EQ(call("getStats", empty)["items"], 0);

  // containerId must be a non-empty string; the same invalid_params message covers a missing one
  // and an empty one.
  EXPECT_EQ(failure("listCollectionItems", source),
            "invalid_params: params.containerId (non-empty string) is required");
  EXPECT_EQ(failure("listCollectionItems", {{"source", group}, {"containerId", ""}}),
            "invalid_params: params.containerId (non-empty string) is required");
  // The source is checked before the container.
  EXPECT_EQ(failure("listCollectionItems", {{"source", "all"}}), "source_unknown: unknown source \"all\"");
}

// The library index lives for the whole process, so the stats are compared as differences before
// and after adding the records. One record has a non-empty annotation and two notes, the other has
// neither, giving +2 items, +1 annotation and +2 notes.
TEST_F(IndexFixture, LibraryBrowseCountsTheLibraryRecords) {
  const json before = call("getStats", {{"source", "zotero"}});
  InvertedIndex& index = mydocs_text_index();
  // Keys, ids and names of this run alone: the library index lives for the
  // process, and its records are one per key.
  static int run = 0;
  // Under repeated runs in one process, the static counter gives each run its own keys, collection
  // and tag.
  const std::string suffix = std::to_string(run++);
  const std::string collection = "browse-test-collection-" + suffix;
  const std::string tag = "browse-test-tag-" + suffix;
  auto add = [&](const std::string& key, const std::string& annotation, std::vector<std::string> notes) {
    DocumentMeta meta;
    meta.key = key;
    meta.title = "Title " + key;
    meta.publishTime = "2004-05-06";
    meta.creators = {"Ann"};
    meta.collections = {collection};
    meta.tags = {tag};
    meta.annotation = annotation;
    meta.notes = std::move(notes);
    ASSERT_TRUE(velq::index_file(index, "browse-test-" + key, std::move(meta), {{1, "browse test page"}}));
  };
  const std::string first = "BROWSE1-" + suffix, second = "BROWSE2-" + suffix;
  add(first, "highlight", {"n1", "n2"});
  add(second, "", {});
  // sealPendingPages runs before the second getStats, so the two records are among the pages the
  // stats read.
  index.sealPendingPages();

  const json after = call("getStats", {{"source", "zotero"}});
  EXPECT_EQ(after["items"].get<int>() - before["items"].get<int>(), 2);
  EXPECT_EQ(after["annotations"].get<int>() - before["annotations"].get<int>(), 1);
  EXPECT_EQ(after["notes"].get<int>() - before["notes"].get<int>(), 2);
  EXPECT_EQ(after["indexDocs"], get_total_docs());
  EXPECT_EQ(after["indexSizeBytes"], nullptr);
  EXPECT_EQ(after["source"], "zotero");

  const json items = call("listCollectionItems", {{"source", "zotero"}, {"containerId", collection}})["items"];
  ASSERT_EQ(items.size(), 2u);
  // "year" 2004 comes from publishTime "2004-05-06".
  EXPECT_EQ(items[0], json({{"authors", json::array({"Ann"})},
                            {"id", first},
                            {"itemType", "document"},
                            {"relevance", 1.0},
                            {"title", "Title " + first},
                            {"type", "item"},
                            {"year", 2004}}));
  EXPECT_EQ(items[1]["id"], second);
  EXPECT_EQ(items[1]["relevance"], 0.95);
  json tags = call("listTags", {{"source", "zotero"}})["tags"];
  // The tag counts 2, one for each new record, and the library now has documents, so its status is
  // "ready".
  EXPECT_NE(std::find(tags.begin(), tags.end(), json({{"count", 2}, {"tag", tag}})), tags.end());
  EXPECT_EQ(call("listSources", json::object())["sources"][0]["status"], "ready");
}

// getStats waits on each source's load latch: dispatched on another thread it must still be
// pending after 200 ms. Then one record is indexed and sealed and the latch is set, and the result
// counts exactly that 1 item. Both latches must still be unset, so the test only runs in a fresh
// process.
TEST(StartUpLoad, StatsWaitForTheLoadAndCountWhatItLoaded) {
  // This process's start-up loads have not ended: the latches are not set.
  if (velq::indexes_loaded().is_set() || velq::vault_index_loaded().is_set())
    GTEST_SKIP() << "needs a process of its own (ctest runs each test alone)";
  velq::test::TempDir vault;
  const std::string vaultFolder = vault.str();
  quillmere_rpc::set_vault_folder_reader([vaultFolder] { return vaultFolder; });
  struct Case {
    const char* source;
    std::function<InvertedIndex&()> index;
    velq::ReadyLatch& loaded;
  } cases[] = {
      {"zotero", []() -> InvertedIndex& { return mydocs_text_index(); }, velq::indexes_loaded()},
      {"obsidian", []() -> InvertedIndex& { return *quillmere_obsidian_index_ptr(); }, velq::vault_index_loaded()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    // The lambda holds c by reference; get() is called within the same iteration, so c outlives
    // the future.
    auto stats = std::async(std::launch::async, [&c] {
      return quillmere_rpc::dispatch("getStats", {{"source", c.source}});
    });
    // Counted now, from the index of the load's window, the source would be
    // empty.
    EXPECT_EQ(stats.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    DocumentMeta meta;
    meta.key = "LOADED.md";
    meta.title = "Loaded";
    ASSERT_TRUE(velq::index_file(c.index(), std::string("stats-load-") + c.source, std::move(meta), {{1, "loaded"}}));
    c.index().sealPendingPages();
    c.loaded.set();
    EXPECT_EQ(stats.get()["items"], 1);
  }
  // An empty reader leaves no vault folder for the tests that follow in this process.
  quillmere_rpc::set_vault_folder_reader({});
}

// Both lists are always empty, and an unknown source such as "nonsense" still gives an empty list
// rather than an error.
TEST(EmptyLists, SavedSearchesAndStandaloneNotes) {
  EXPECT_EQ(quillmere_rpc::dispatch("listSavedSearches", {{"source", "nonsense"}}),
            json({{"searches", json::array()}}));
  EXPECT_EQ(quillmere_rpc::dispatch("listStandaloneNotes", json::object()), json({{"notes", json::array()}}));
}

}  // namespace
