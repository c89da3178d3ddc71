// Index control through the method table: the vault build's admission flag
// on every path (finished, refused, dropped, failed), full against
// incremental builds, the library scan and its queue, group pushes merged
// with deletions, group deletion, and the status values of each source.

#include "rpc/index_control.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "index_fixture.h"
#include "common/json_util.h"
#include "rpc/rpc_endpoint.h"
#include "rpc/meta_cache.h"
#include "rpc/vault_build.h"
#include "textindex/inverted_index.h"
#include "textindex/metadata_ids.h"

namespace {

using nlohmann::json;
using velq::test::IndexFixture;

// Params naming the local vault and the local library. Tests copy these and add keys where needed.
const json kVault = {{"source", "obsidian"}};
const json kLibrary = {{"source", "zotero"}};

// Each method checks its source, and the message names which rule failed. buildIndex is for the
// local sources only, and the group methods are for "zotero-group:" names only. A group's items
// must be an array, so a single object fails. "zotero-group:" with nothing after it is an unknown
// source.
TEST_F(IndexFixture, WrongSourcesFailWithTheirMessages) {
  struct Case {
    const char* method;
    json params;
    const char* expected;
  } cases[] = {
      {"buildIndex", {{"source", "zotero-group:1"}}, "invalid_params: buildIndex applies to the local source only"},
      {"buildIndex", json::object(), "invalid_params: params.source (string) is required"},
      {"buildIndex", {{"source", "all"}}, "source_unknown: unknown source \"all\""},
      {"updateIndex", {{"source", "all"}}, "source_unknown: unknown source \"all\""},
      {"indexStatus", {{"source", 3}}, "invalid_params: params.source (string) is required"},
      {"indexGroupData", kLibrary, "invalid_params: indexGroupData/syncGroupIndex apply to zotero-group sources only"},
      {"syncGroupIndex", kVault, "invalid_params: indexGroupData/syncGroupIndex apply to zotero-group sources only"},
      {"indexGroupData", {{"source", "zotero-group:1"}}, "invalid_params: params.items (array) is required"},
      {"syncGroupIndex",
       {{"source", "zotero-group:1"}, {"items", {{"key", "A"}}}},
       "invalid_params: params.items (array) is required"},
      {"deleteGroupIndex", kLibrary, "invalid_params: deleteGroupIndex applies to zotero-group sources only"},
      {"deleteGroupIndex", {{"source", "zotero-group:"}}, "source_unknown: unknown source \"zotero-group:\""},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(c.method, c.params), c.expected) << c.method << " " << c.params.dump();

  // An empty reader function means no vault is configured. Every vault method then reports the
  // vault as an unknown source.
  quillmere_rpc::set_vault_folder_reader({});
  EXPECT_EQ(failure("buildIndex", kVault), "source_unknown: unknown source \"obsidian\" (no vault configured)");
  EXPECT_EQ(failure("indexStatus", kVault), "source_unknown: unknown source \"obsidian\" (no vault configured)");
}

// The first buildIndex raises the admission flag and queues one job. Until that job ends,
// buildIndex answers started false, with or without force. updateIndex answers 0 without queuing
// anything. Once runJobs has run the job, the flag is down, the status is ready and a new build is
// admitted.
TEST_F(IndexFixture, OneVaultBuildAtATimeAndTheFlagClearsWhenItEnds) {
  writeNote("a.md", "# A\nfirst");
  EXPECT_EQ(call("buildIndex", kVault), json({{"started", true}}));
  ASSERT_EQ(queuedJobs(), 1u);
  EXPECT_TRUE(quillmere_rpc::obsidian_build_running.load());
  EXPECT_EQ(call("indexStatus", kVault)["status"], "building");
  // Refused while it runs, by both methods; nothing more is queued.
  EXPECT_EQ(call("buildIndex", kVault), json({{"started", false}}));
  EXPECT_EQ(call("buildIndex", {{"source", "obsidian"}, {"force", true}}), json({{"started", false}}));
  EXPECT_EQ(call("updateIndex", kVault), json({{"updated", 0}}));
  EXPECT_EQ(queuedJobs(), 1u);

  // runJobs returns how many queued jobs it ran. Exactly one ran, so the refused requests queued
  // nothing.
  EXPECT_EQ(runJobs(), 1u);
  EXPECT_FALSE(quillmere_rpc::obsidian_build_running.load());
  // The build's notes are visible as soon as the flag is down.
  EXPECT_EQ(call("indexStatus", kVault),
            json({{"docs", 1}, {"message", nullptr}, {"source", "obsidian"}, {"status", "ready"}}));
  EXPECT_EQ(call("buildIndex", kVault), json({{"started", true}}));
  // Runs the second build so that no job is left queued when the test ends.
  runJobs();
}

// There are 8 threads times 20 requests, so 160 requests in all. No job runs, so the flag stays up
// throughout, and exactly one request may be admitted. That needs the flag to be claimed
// atomically.
TEST_F(IndexFixture, ConcurrentVaultBuildRequestsStartOne) {
  std::atomic<int> started{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 20; ++j) started += call("buildIndex", kVault)["started"].get<bool>() ? 1 : 0;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(started, 1);
  EXPECT_EQ(queuedJobs(), 1u);
}

// Only the JSON boolean true swaps in a new index. A missing force, the string "true", 1 and false
// all run an incremental pass. That pass adds b.md but does not re-read the edited a.md, so the
// title stays "Old title". The true case then reads "New title", and the false case after it keeps
// that title.
TEST_F(IndexFixture, ForceRebuildsAndAnythingElseAddsNewNotesOnly) {
  writeNote("dir/a.md", "---\ntitle: Old title\n---\nbody");
  call("buildIndex", kVault);
  runJobs();
  auto before = quillmere_obsidian_index_ptr();
  writeNote("dir/a.md", "---\ntitle: New title\n---\nbody");
  writeNote("b.md", "second");

  // Only the boolean true rebuilds; an incremental pass keeps an edited
  // note's old text and adds the new note.
  struct Case {
    json force;
    bool rebuilds;
    const char* title;
  } cases[] = {{nullptr, false, "Old title"},
               {"true", false, "Old title"},
               {1, false, "Old title"},
               {true, true, "New title"},
               {false, false, "New title"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.force.dump());
    json params = kVault;
    // A null in the table stands for leaving "force" out entirely.
    if (!c.force.is_null()) params["force"] = c.force;
    ASSERT_EQ(call("buildIndex", params), json({{"started", true}}));
    runJobs();
    const auto after = quillmere_obsidian_index_ptr();
    EXPECT_EQ(after != before, c.rebuilds);
    EXPECT_EQ(call("indexStatus", kVault)["docs"], 2);
    const json items = call("listCollectionItems", {{"source", "obsidian"}, {"containerId", "dir"}})["items"];
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]["title"], c.title);
    // Each case is compared with the index left by the case before it, not with the first build.
    before = after;
  }
}

// This runner throws instead of queuing. The flag raised for that build must come down again, and
// the error must reach the caller of buildIndex.
TEST_F(IndexFixture, AJobThatNeverRunsOrFailsStillClearsTheFlag) {
  // The pool refuses the job: the request fails and the vault is not left
  // "building".
  quillmere_rpc::set_background_runner([](std::function<void()>) { throw std::runtime_error("pool stopped"); });
  EXPECT_THROW(call("buildIndex", kVault), std::runtime_error);
  EXPECT_FALSE(quillmere_rpc::obsidian_build_running.load());

  // A build that throws: updateIndex answers core_error, and the next
  // request may build again.
  int reads = 0;
  const std::string vault = vault_;
  // The first read of the folder succeeds and every later one throws. The request is sent through
  // handle_rpc_body so the error can be seen as the client receives it.
  quillmere_rpc::set_vault_folder_reader([&reads, vault]() -> std::string {
    if (++reads > 1) throw std::runtime_error("vault folder unreadable");
    return vault;
  });
  const quillmere_rpc::RpcHttpReply reply = quillmere_rpc::handle_rpc_body(
      R"({"jsonrpc":"2.0","id":1,"method":"updateIndex","params":{"source":"obsidian"}})");
  const json body = json::parse(reply.body);
  EXPECT_EQ(body["error"]["code"], -32603);
  EXPECT_EQ(body["error"]["data"]["code"], "core_error");
  EXPECT_EQ(body["error"]["message"], "vault folder unreadable");
  EXPECT_FALSE(quillmere_rpc::obsidian_build_running.load());

  // Puts back a working reader and job capture, so the next build is queued for runJobs and proves
  // that the flag can be taken again.
  quillmere_rpc::set_vault_folder_reader([vault] { return vault; });
  captureJobs();
  EXPECT_EQ(call("buildIndex", kVault), json({{"started", true}}));
  runJobs();
  EXPECT_FALSE(quillmere_rpc::obsidian_build_running.load());
}

// updateIndex does its work inside the call, and no job is queued. It answers with the number of
// notes newly added: 2, then 0 with no change, then 1 after c.md.
TEST_F(IndexFixture, UpdateIndexAddsNewNotesOnTheRequestThread) {
  writeNote("a.md", "one");
  writeNote("sub/b.md", "two");
  EXPECT_EQ(call("updateIndex", kVault), json({{"updated", 2}}));
  EXPECT_EQ(call("updateIndex", kVault), json({{"updated", 0}}));
  writeNote("c.md", "three");
  EXPECT_EQ(call("updateIndex", kVault), json({{"updated", 1}}));
  EXPECT_EQ(queuedJobs(), 0u);
  // Seen at once by the methods that read the vault.
  EXPECT_EQ(call("indexStatus", kVault)["docs"], 3);
  // For the library and for a group, updateIndex does nothing and answers 0.
  EXPECT_EQ(call("updateIndex", kLibrary), json({{"updated", 0}}));
  EXPECT_EQ(call("updateIndex", {{"source", "zotero-group:1"}}), json({{"updated", 0}}));
}

TEST_F(IndexFixture, NotesLinkedToFilesOutsideTheVaultAreNeitherIndexedNorServed) {
  namespace fs = std::filesystem;
  // passwd.md links to a file outside the vault, while alias.md links to a note inside it. Both
  // the incremental and the forced build count 2 notes (real.md and alias.md). The outside file is
  // missing from every method, and grep for its text finds nothing.
  velq::test::TempDir outside;
  velq::test::write_file(outside / "passwd", "root:x:0:0:root:/root:/bin/bash\n");
  writeNote("real.md", "inside text");
  fs::create_symlink(outside / "passwd", fs::path(vault_) / "passwd.md");
  fs::create_symlink("real.md", fs::path(vault_) / "alias.md");  // stays inside: still a note
  const json grep = {{"source", "obsidian"}, {"targets", {"items"}}, {"pattern", "root:x"}};
  // The second build forces a rebuild, runs it, and reports the note count in the same shape as
  // updateIndex, so one set of checks covers both paths.
  const std::function<json()> builds[] = {
      [] { return call("updateIndex", kVault); },
      [this] {
        call("buildIndex", {{"source", "obsidian"}, {"force", true}});
        runJobs();
        return json({{"updated", quillmere_obsidian_note_count()}});
      },
  };
  for (const auto& build : builds) {
    EXPECT_EQ(build(), json({{"updated", 2}}));
    EXPECT_EQ(failure("getContent", {{"source", "obsidian"}, {"id", "passwd.md"}}),
              "item_not_found: unknown item \"passwd.md\"");
    EXPECT_EQ(failure("getItem", {{"source", "obsidian"}, {"id", "passwd.md"}}),
              "item_not_found: unknown item \"passwd.md\" in \"obsidian\"");
    EXPECT_EQ(call("grep", grep)["total"], 0);
    EXPECT_EQ(call("getContent", {{"source", "obsidian"}, {"id", "alias.md"}})["text"], "inside text");
  }
}

// Yields "zotero-group:ctl0", then "ctl1", and so on. The counter is static and atomic, so each
// test in this process gets a group name no other test has pushed to.
std::string freshGroup() {
  static std::atomic<int> next{0};
  return "zotero-group:ctl" + std::to_string(next++);
}

// The pages a folder holds as a load finds them: sealed ones are searchable
// at once, as after a kill and a restart.
struct OnDisk {
  // Pages a search can see after loading.
  int32_t visiblePages = 0;
  // Distinct files the loaded index holds.
  int32_t files = 0;
};

// Opens the folder in a separate InvertedIndex with a flush interval of 0, so only what was
// written to disk is counted. A folder that fails to load gives zero for both counts.
OnDisk loadedFrom(const std::string& dir) {
  InvertedIndex index(InvertedIndex::kDefaultBufferedPageLimit, InvertedIndex::kDefaultSecondSealThreshold,
                      /*flushIntervalMs=*/0);
  if (!index.load_index(dir)) return {};
  return {index.getView().totalPages, index.getUniqueFileCount()};
}

// Takes a fresh id from the global counter, and uses the same "obsidian:" plus relative path key
// that claimFileKey is given below.
DocumentMeta noteMeta(const std::string& relative) {
  DocumentMeta meta;
  meta.id = global_docid.fetch_add(1);
  meta.fileHash = "obsidian:" + relative;
  meta.key = relative;
  meta.totalPages = 1;
  return meta;
}

TEST_F(IndexFixture, AVaultBuildIsOnDiskWhenItReportsReady) {
  writeNote("a.md", "alpha");
  writeNote("sub/b.md", "beta");
  EXPECT_EQ(call("buildIndex", {{"source", "obsidian"}, {"force", true}}), json({{"started", true}}));
  EXPECT_EQ(runJobs(), 1u);
  ASSERT_EQ(call("indexStatus", kVault)["status"], "ready");
  // Two notes give two visible pages once the folder is reloaded. So by the time the status says
  // ready, the build is already on disk.
  EXPECT_EQ(loadedFrom(vaultIndex()).visiblePages, 2);

  writeNote("c.md", "gamma");
  EXPECT_EQ(call("updateIndex", kVault), json({{"updated", 1}}));
  // The note added by updateIndex is on disk by the time the call returns: 3 pages from 3 files.
  const OnDisk updated = loadedFrom(vaultIndex());
  EXPECT_EQ(updated.visiblePages, 3);
  EXPECT_EQ(updated.files, 3);
}

TEST_F(IndexFixture, UpdateIndexCountsTheNotesItShowsAsUpdated) {
  // A vault index whose pages wait unseen in its writable segment, as pages
  // restored from an open folder do, with no realtime seal to show them.
  velq::set_engine_settings({/*realtime_search_ms=*/0, InvertedIndex::kDefaultResidentBudget});
  ASSERT_EQ(quillmere_index_obsidian_vault(vault_, vaultIndex(), true), 0);
  writeNote("held.md", "held");
  std::shared_ptr<InvertedIndex> index = quillmere_obsidian_index_ptr();
  // Claims held.md's key, so updateIndex treats the note as already indexed and does not add it
  // again.
  ASSERT_TRUE(index->claimFileKey("obsidian:held.md"));
  Document page;
  page.pageNumber = 1;
  page.text = "held";
  const DocumentMeta meta = noteMeta("held.md");
  page.id = meta.id;
  index->addDocument(page, meta);
  ASSERT_EQ(call("indexStatus", kVault)["docs"], 0);

  writeNote("new.md", "new");
  // The result counts new.md, which is added, and also held.md, whose hidden page this call makes
  // visible. That gives 2. A repeat call finds nothing to show and answers 0.
  EXPECT_EQ(call("updateIndex", kVault), json({{"updated", 2}}));
  EXPECT_EQ(call("indexStatus", kVault)["docs"], 2);
  EXPECT_EQ(call("updateIndex", kVault), json({{"updated", 0}}));
}

TEST_F(IndexFixture, APushIsOnDiskWhenItAnswers) {
  const std::string group = freshGroup();
  json items = json::array();
  for (int i = 0; i < 20; ++i) items.push_back({{"key", "D" + std::to_string(i)}, {"title", "Durable"}});
  // The answer comes only after all 20 pages, one per item, can be loaded from the library index's
  // folder.
  EXPECT_EQ(call("indexGroupData", {{"source", group}, {"items", items}}), json({{"indexed", 20}}));
  const OnDisk pushed = loadedFrom(libraryIndex());
  EXPECT_EQ(pushed.visiblePages, 20);
  EXPECT_EQ(pushed.files, 20);
}

// With no folder, each push throws "could not be written to disk" instead of answering. The second
// attempt fails the same way, so a failed push is not mistaken for a finished one. The store file
// and the library's metadata still take the item.
TEST(GroupPushWithoutIndexFolder, AnIndexThatCannotBeWrittenIsAnErrorAndThePushCanBeRepeated) {
  // A library index that adopted no folder (its own was refused as
  // damaged): nothing it holds can be written.
  velq::test::TempDir root;
  velq::indexes_loaded().set();
  quillmere_rpc::set_group_store_root(root.str());
  const std::string group = "zotero-group:nofolder";
  const json push = {{"source", group}, {"items", {{{"key", "A"}, {"title", "Kept"}}}}};
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      quillmere_rpc::dispatch("indexGroupData", push);
      ADD_FAILURE() << "a push that was not written answered as done";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("could not be written to disk"), std::string::npos) << e.what();
    }
  }
  // The store file keeps the item, and the library shows it.
  EXPECT_EQ(quillmere_rpc::group_items(group), json::parse(R"([{"key":"A","title":"Kept"}])"));
  EXPECT_EQ(quillmere_rpc::meta_by_key("A")["title"], "Kept");
  // Resets the store root so that later tests do not write into this temporary folder.
  quillmere_rpc::set_group_store_root("");
}

// Before indexes_loaded is set, both sources report building with 0 docs. Setting it ends only the
// library's load. The vault stays building until its own load runs, here on a folder that does not
// exist. Where indexStatus says "missing", listSources says "unavailable".
TEST(IndexStatusDuringStartUpLoad, EachSourceIsBuildingUntilItsLoadEnds) {
  // Nothing of this process's start-up load has ended yet.
  velq::test::TempDir temp;
  const std::string vault = temp.str() + "/vault";
  std::filesystem::create_directories(vault);
  quillmere_rpc::set_vault_folder_reader([vault] { return vault; });
  EXPECT_EQ(quillmere_rpc::dispatch("indexStatus", kLibrary),
            json({{"docs", 0}, {"message", nullptr}, {"source", "zotero"}, {"status", "building"}}));
  EXPECT_EQ(quillmere_rpc::dispatch("indexStatus", kVault),
            json({{"docs", 0}, {"message", nullptr}, {"source", "obsidian"}, {"status", "building"}}));
  // listSources tells the same story.
  auto source_status = [](const std::string& name) {
    const json listed = quillmere_rpc::dispatch("listSources", json::object());
    for (const json& s : listed["sources"])
      if (s["name"] == name) return s["status"].get<std::string>();
    return std::string("absent");
  };
  EXPECT_EQ(source_status("zotero"), "building");
  EXPECT_EQ(source_status("obsidian"), "building");

  velq::indexes_loaded().set();
  EXPECT_EQ(quillmere_rpc::dispatch("indexStatus", kLibrary)["status"], "missing");
  EXPECT_EQ(source_status("zotero"), "unavailable");
  EXPECT_EQ(quillmere_rpc::dispatch("indexStatus", kVault)["status"], "building");
  quillmere_load_obsidian_index(temp.str() + "/obsidian-text-index", "");
  EXPECT_EQ(quillmere_rpc::dispatch("indexStatus", kVault)["status"], "missing");
  EXPECT_EQ(source_status("obsidian"), "unavailable");
  quillmere_rpc::set_vault_folder_reader({});
}

// "storage" is added unless the last path part is exactly "storage". A suffix such as "mystorage"
// or a different case such as "Storage" does not count. Trailing slashes are dropped first, "/"
// becomes "/storage", and an empty folder stays empty.
TEST(LibraryStorageFolder, StorageIsAppendedUnlessTheFolderIsOne) {
  const std::pair<const char*, const char*> cases[] = {
      {"/home/u/Zotero", "/home/u/Zotero/storage"},
      {"/home/u/Zotero/", "/home/u/Zotero/storage"},
      {"/data/storage", "/data/storage"},
      {"/data/storage//", "/data/storage"},
      {"/storage", "/storage"},
      {"/data/mystorage", "/data/mystorage/storage"},
      {"/data/Storage", "/data/Storage/storage"},
      {"/", "/storage"},
      {"", ""},
  };
  for (auto [folder, expected] : cases) EXPECT_EQ(quillmere_rpc::library_storage_folder(folder), expected) << folder;
}

TEST_F(IndexFixture, LibraryBuildScansTheStorageFolderAndQueuesOneBatch) {
  // Nothing of interest: nothing queued.
  velq::test::write_file(std::filesystem::path(library_) / "storage/ABCD1234/notes.txt", "x");
  EXPECT_EQ(call("buildIndex", kLibrary), json({{"started", false}}));
  EXPECT_TRUE(velq::docs_queue_empty());

  velq::test::write_file(std::filesystem::path(library_) / "storage/ABCD1234/.zotero-ft-cache", "cached text");
  // The cache file makes one batch holding one file. The file is named after its item folder, has
  // type "zotero-ft", and is not private.
  EXPECT_EQ(call("buildIndex", kLibrary), json({{"started", true}}));
  auto batch = velq::front_docs_batch();
  ASSERT_TRUE(batch);
  ASSERT_EQ(batch->files.size(), 1u);
  EXPECT_EQ(batch->files[0].name, "ABCD1234");
  EXPECT_EQ(batch->files[0].type, "zotero-ft");
  EXPECT_FALSE(batch->isPrivate);
  // A batch waits: no scan, and the library reports "building".
  EXPECT_EQ(call("buildIndex", kLibrary), json({{"started", false}}));
  EXPECT_EQ(call("indexStatus", kLibrary)["status"], "building");
  EXPECT_EQ(call("indexStatus", kLibrary)["docs"], get_total_docs());
  drainDocsQueue();

  // A data folder that is itself the storage folder is scanned as it is.
  const std::string storage = library_ + "/storage";
  // The reader now returns the storage folder itself. Nothing more is added to the path, and the
  // same item folder is found.
  quillmere_rpc::set_library_folder_reader([storage] { return storage; });
  EXPECT_EQ(call("buildIndex", kLibrary), json({{"started", true}}));
  ASSERT_TRUE(velq::front_docs_batch());
  EXPECT_EQ(velq::front_docs_batch()->files.at(0).name, "ABCD1234");
  drainDocsQueue();

  quillmere_rpc::set_library_folder_reader({});
  // With no library folder configured, there is nothing to scan.
  EXPECT_EQ(call("buildIndex", kLibrary), json({{"started", false}}));
}

// A missing folder is not an error. The build answers started false and writes exactly this one
// line to stderr.
TEST_F(IndexFixture, LibraryBuildOfAMissingFolderNamesItInOneLogLine) {
  const std::string missing = library_ + "/not/there/storage";
  quillmere_rpc::set_library_folder_reader([missing] { return missing; });
  testing::internal::CaptureStderr();
  EXPECT_EQ(call("buildIndex", kLibrary), json({{"started", false}}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[Index] The library's storage folder \"" + missing + "\" does not exist: nothing to scan\n");
}

// There are 8 threads times 10 calls, so 80 calls, and only one reports started. A single pop then
// empties the queue, so no second batch was queued.
TEST_F(IndexFixture, ConcurrentLibraryBuildsQueueOneBatch) {
  velq::test::write_file(std::filesystem::path(library_) / "storage/ABCD1234/.zotero-ft-cache", "cached text");
  std::atomic<int> started{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 10; ++j) started += call("buildIndex", kLibrary)["started"].get<bool>() ? 1 : 0;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(started, 1);
  velq::pop_docs_batch();
  EXPECT_TRUE(velq::docs_queue_empty());
}

// A group id no other test in this process uses: the library index keeps
// every group page it was given.
TEST_F(IndexFixture, SyncMergesDeletesAndIndexesEachNewItemOnce) {
  // B is stored and indexed first. The sync then marks C deleted, which counts as 1 deleted even
  // though C was never stored. It adds A, which is the one new index entry, and replaces B's
  // fields. Entries without a string key, and entries that are not objects, are skipped.
  const std::string group = freshGroup();
  EXPECT_EQ(call("indexGroupData", {{"source", group}, {"items", {{{"key", "B"}, {"title", "Stored B"}}}}}),
            json({{"indexed", 1}}));

  const json pushed = json::array({
      {{"key", "C"}, {"deleted", true}},
      {{"key", "A"}, {"title", "New A"}},
      {{"key", "B"}, {"title", "Stored B again"}},
      {{"title", "no key"}},
      {{"key", 9}, {"title", "numeric key"}},
      "not an item",
  });
  EXPECT_EQ(call("syncGroupIndex", {{"source", group}, {"items", pushed}}), json({{"deleted", 1}, {"indexed", 1}}));
  // The store holds A and B, by key, with the pushed fields; C never was.
  EXPECT_EQ(quillmere_rpc::group_items(group),
            json::parse(R"([{"key":"A","title":"New A"},{"key":"B","title":"Stored B again"}])"));

  // A stored item the push leaves out stays; deleting a stored one removes
  // it; both methods count the same way and differ only in the result.
  EXPECT_EQ(call("indexGroupData", {{"source", group}, {"items", {{{"key", "B"}, {"deleted", true}}}}}),
            json({{"indexed", 0}}));
  // Deleting B removes it from the store. A, which this push left out, stays. indexGroupData
  // counts 0 indexed, the same way syncGroupIndex would.
  EXPECT_EQ(quillmere_rpc::group_items(group), json::parse(R"([{"key":"A","title":"New A"}])"));
  // A deleted key that comes back is stored again but was indexed before.
  EXPECT_EQ(call("syncGroupIndex", {{"source", group}, {"items", {{{"key", "B"}, {"title", "back"}}}}}),
            json({{"deleted", 0}, {"indexed", 0}}));
  // B is stored again, but the index already held B from the first push, so the sync counts
  // neither a deletion nor an indexed item.
  EXPECT_EQ(quillmere_rpc::group_items(group).size(), 2u);
}

// A push that would take the store past its bound is refused whole: the
// store file keeps its bytes and the library index never saw the items.
TEST_F(IndexFixture, APushPastTheStoreBoundChangesNothing) {
  const std::string group = freshGroup();
  const std::string key = "BIG-" + group;
  call("indexGroupData", {{"source", group}, {"items", {{{"key", "SMALL-" + group}, {"title", "small"}}}}});
  const std::string before = velq::test::read_file(quillmere_rpc::group_store_path(group));
  // The bound is the current file size plus 1000 bytes, and the item's note alone is 5000 bytes,
  // so the push cannot fit.
  quillmere_rpc::set_group_store_max_bytes(before.size() + 1000);
  const json push = {{"source", group}, {"items", {{{"key", key}, {"title", "big"}, {"noteHtml", std::string(5000, 'b')}}}}};
  const json request = {{"jsonrpc", "2.0"}, {"id", 6}, {"method", "indexGroupData"}, {"params", push}};
  const json reply = json::parse(quillmere_rpc::handle_rpc_body(request.dump()).body);
  // Restores the default bound right after the one request, so a failed expectation below cannot
  // leave it lowered.
  quillmere_rpc::set_group_store_max_bytes(quillmere_rpc::kDefaultGroupStoreMaxBytes);
  // The request's own error, told apart from a failure of the service.
  EXPECT_EQ(reply["error"]["data"]["code"], "store_full") << reply.dump();
  // The name "store_full" tells the request's own problem apart from a service failure, even
  // though the numeric code is the generic internal one.
  EXPECT_EQ(reply["error"]["code"], quillmere_rpc::kInternalErrorCode) << reply.dump();
  const std::string message = reply["error"]["message"];
  // The expected size is the current file, plus one byte, plus the item's compact JSON.
  const uint64_t grown = before.size() + 1 + velq::dump_json(push["items"][0]).size();
  EXPECT_EQ(message, "the group store of " + group + " would grow to " + std::to_string(grown) +
                         " bytes, past its bound of " + std::to_string(before.size() + 1000) +
                         " bytes (QUILLMERE_GROUP_STORE_MAX_BYTES); nothing was changed");
  EXPECT_EQ(velq::test::read_file(quillmere_rpc::group_store_path(group)), before);
  // No library metadata exists for the key, which shows the index was never given the refused
  // item.
  EXPECT_TRUE(quillmere_rpc::meta_by_key(key).is_null());
  // Under the default bound the same push is new to the index.
  EXPECT_EQ(call("indexGroupData", push), json({{"indexed", 1}}));
}

// Before any push the group is missing and "docs" is null. An empty sync still writes
// {"items":[]}, and the group turns ready with 0 docs.
TEST_F(IndexFixture, AnEmptyPushCreatesTheStoreFile) {
  const std::string group = freshGroup();
  EXPECT_EQ(call("indexStatus", {{"source", group}}),
            json({{"docs", nullptr}, {"message", nullptr}, {"source", group}, {"status", "missing"}}));
  EXPECT_EQ(call("syncGroupIndex", {{"source", group}, {"items", json::array()}}),
            json({{"deleted", 0}, {"indexed", 0}}));
  EXPECT_EQ(velq::test::read_file(quillmere_rpc::group_store_path(group)), R"({"items":[]})");
  EXPECT_EQ(call("indexStatus", {{"source", group}}),
            json({{"docs", 0}, {"message", nullptr}, {"source", group}, {"status", "ready"}}));
}

TEST_F(IndexFixture, PushedItemsAreFoundByTheLibraryAtOnce) {
  const std::string group = freshGroup();
  // Library records are one per item key: a key of this test alone.
  const std::string key = "K-" + group;
  const std::string collection = "ctl-collection-" + group;
  call("indexGroupData",
       {{"source", group},
        {"items", {{{"key", key}, {"title", "Pushed"}, {"date", "1999"}, {"collections", {collection}}}}}});
  // The item shows up at once through the zotero source. With no creators its "authors" is an
  // empty array, the item type is "document", the date "1999" becomes the number 1999, and the
  // relevance is 1.0.
  EXPECT_EQ(call("listCollectionItems", {{"source", "zotero"}, {"containerId", collection}}),
            json({{"items",
                   {{{"authors", json::array()},
                     {"id", key},
                     {"itemType", "document"},
                     {"relevance", 1.0},
                     {"title", "Pushed"},
                     {"type", "item"},
                     {"year", 1999}}}}}));
}

// The store file here is cut-off JSON. The sync fails as a core error saying nothing was changed,
// and the file keeps its bytes.
TEST_F(IndexFixture, APushOntoADamagedStoreFileChangesNothing) {
  const std::string group = freshGroup();
  velq::test::write_file(quillmere_rpc::group_store_path(group), "{\"items\": [trunc");
  const json request = {{"jsonrpc", "2.0"},
                        {"id", 5},
                        {"method", "syncGroupIndex"},
                        {"params", {{"source", group}, {"items", {{{"key", "A"}, {"title", "New"}}}}}}};
  const json reply = json::parse(quillmere_rpc::handle_rpc_body(request.dump()).body);
  EXPECT_EQ(reply["error"]["data"]["code"], "core_error");
  EXPECT_NE(reply["error"]["message"].get<std::string>().find("nothing was changed"), std::string::npos);
  // Neither the file nor the index took the push: once the group is
  // deleted, the same item is indexed as new.
  EXPECT_EQ(velq::test::read_file(quillmere_rpc::group_store_path(group)), "{\"items\": [trunc");
  call("deleteGroupIndex", {{"source", group}});
  // A is counted as new once the group is deleted, which shows the failed sync never indexed it.
  EXPECT_EQ(call("indexGroupData", {{"source", group}, {"items", {{{"key", "A"}}}}}), json({{"indexed", 1}}));
}

TEST_F(IndexFixture, GroupStatusCountsStoredItemsAndDeletionForgetsTheGroup) {
  const std::string group = freshGroup();
  call("indexGroupData", {{"source", group}, {"items", {{{"key", "A"}}, {{"key", "B"}}}}});
  // Stored items marked deleted count too.
  quillmere_rpc::save_group_items(group, json::parse(R"([{"key":"A"},{"key":"B","deleted":true},"x"])"));
  EXPECT_EQ(call("indexStatus", {{"source", group}})["docs"], 3);
  // A file that is no store file: ready, with nothing in it.
  velq::test::write_file(quillmere_rpc::group_store_path(group), "not json");
  EXPECT_EQ(call("indexStatus", {{"source", group}}),
            json({{"docs", 0}, {"message", nullptr}, {"source", group}, {"status", "ready"}}));

  // Deleting the group removes its store file and makes it missing again. A repeat delete still
  // answers true.
  EXPECT_EQ(call("deleteGroupIndex", {{"source", group}}), json({{"deleted", true}}));
  EXPECT_FALSE(std::filesystem::exists(quillmere_rpc::group_store_path(group)));
  EXPECT_EQ(call("indexStatus", {{"source", group}})["status"], "missing");
  // Deleting again, or a group that never was, answers the same.
  EXPECT_EQ(call("deleteGroupIndex", {{"source", group}}), json({{"deleted", true}}));
}

// Only a store file makes a group "ready": neither a missing store folder
// nor something else standing where the folder belongs.
TEST(GroupIndexStatus, ReadyOnlyWithAStoreFile) {
  // The store folder is "quillmere-groups" under the root, and a group's file is its source name
  // plus ".json". Only an existing file there makes the group ready, and docs is then the length
  // of its items. A folder that is empty, or a file or a link to a file standing in the folder's
  // place, each leaves the group missing.
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path& folder)> prepare;
    json status;
    json docs;
  } cases[] = {
      {"no store folder", [](const auto&) {}, "missing", nullptr},
      {"an empty store folder", [](const auto& folder) { std::filesystem::create_directories(folder); }, "missing",
       nullptr},
      {"a regular file as the store folder", [](const auto& folder) { velq::test::write_file(folder, "x"); },
       "missing", nullptr},
      {"a link to a file as the store folder",
       [](const auto& folder) {
         velq::test::write_file(folder.parent_path() / "elsewhere", "x");
         std::filesystem::create_symlink(folder.parent_path() / "elsewhere", folder);
       },
       "missing", nullptr},
      {"a store file", [](const auto& folder) { velq::test::write_file(folder / "zotero-group:1.json", R"({"items":[1,2]})"); },
       "ready", 2},
      {"a store file that is not JSON",
       [](const auto& folder) { velq::test::write_file(folder / "zotero-group:1.json", "not json"); }, "ready", 0},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh root, so nothing one case prepares is seen by the next.
    velq::test::TempDir root;
    quillmere_rpc::set_group_store_root(root.str());
    c.prepare(root.path() / "quillmere-groups");
    const json status = quillmere_rpc::rpc_index_status({{"source", "zotero-group:1"}});
    EXPECT_EQ(status, json({{"docs", c.docs}, {"message", nullptr}, {"source", "zotero-group:1"}, {"status", c.status}}))
        << c.what;
  }
  // Clears the store root once the loop is done, so that later tests are not pointed at the
  // removed temporary folders.
  quillmere_rpc::set_group_store_root("");
}

TEST_F(IndexFixture, VaultAndLibraryStatusValues) {
  // An empty vault is missing with 0 docs, not null as for a group. After updateIndex adds one
  // note, it is ready.
  EXPECT_EQ(call("indexStatus", kVault),
            json({{"docs", 0}, {"message", nullptr}, {"source", "obsidian"}, {"status", "missing"}}));
  writeNote("n.md", "note");
  call("updateIndex", kVault);
  EXPECT_EQ(call("indexStatus", kVault)["status"], "ready");

  const int docs = get_total_docs();
  const json library = call("indexStatus", kLibrary);
  EXPECT_EQ(library["docs"], docs);
  // The library has no fixed count in this test. Its docs follow get_total_docs, and the status is
  // missing when that count is below 1, ready otherwise.
  EXPECT_EQ(library["status"], docs < 1 ? "missing" : "ready");
  EXPECT_EQ(library["message"], nullptr);
  EXPECT_EQ(library["source"], "zotero");
}

}  // namespace
