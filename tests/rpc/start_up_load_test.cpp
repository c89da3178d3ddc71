// Every method that reads the library or the vault index, called while the
// start-up loads run: it waits for the load of the indexes it reads and then
// answers from what was loaded, never from the empty index of the load's
// window. The loads are held back by leaving their latches unset until the
// test has filled the indexes; the latches' own waiter counts show that each
// call has reached its wait.
//
// The latches are process-wide and set only once: each test here needs a
// process of its own (ctest runs each test alone).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <future>
#include <string>
#include <vector>

#include "domain_failure.h"
#include "ingest/file_indexing.h"
#include "library/group_store.h"
#include "library/obsidian_vault.h"
#include "library/source_index.h"
#include "rpc/method_table.h"
#include "rpc/source_ref.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "textindex/global_indexes.h"
#include "textindex/inverted_index.h"

namespace {

using nlohmann::json;

enum class Reads { kLibrary, kVault, kBoth };

struct Case {
  const char* method;
  json params;
  Reads reads;
  // What the answer must show (a part of it, or a fact about it).
  std::function<json(const json&)> pick;
  json want;
};

json at(const json& answer, const char* pointer) {
  const json::json_pointer where(pointer);
  return answer.contains(where) ? answer.at(where) : json("absent: " + std::string(pointer));
}

std::function<json(const json&)> at(const char* pointer) {
  return [pointer](const json& answer) { return at(answer, pointer); };
}

json ids(const json& answer) {
  json found = json::array();
  for (const auto& item : answer.value("results", json::array())) found.push_back(item.value("id", ""));
  return found;
}

json contains_text(const json& answer, const char* pointer, const std::string& text) {
  const json value = at(answer, pointer);
  return value.is_string() && value.get_ref<const std::string&>().find(text) != std::string::npos;
}

const json kTargets = json::array({"items"});

json item(const char* source, const char* id) { return {{"source", source}, {"id", id}}; }

std::vector<Case> cases() {
  const char* group = "zotero-group:7";
  return {
      {"search", {{"source", "zotero"}, {"targets", kTargets}, {"query", "quasar"}}, Reads::kLibrary,
       ids, json::array({"LIB1"})},
      {"search", {{"source", group}, {"targets", kTargets}, {"query", "nebula"}}, Reads::kLibrary, ids,
       json::array({"GITEM"})},
      {"search", {{"source", "obsidian"}, {"targets", kTargets}, {"query", "quasar"}}, Reads::kVault, ids,
       json::array({"notes/q.md"})},
      {"search", {{"source", "all"}, {"targets", kTargets}, {"query", "quasar"}}, Reads::kBoth, ids,
       json::array({"LIB1", "notes/q.md"})},
      {"grep", {{"source", "zotero"}, {"targets", kTargets}, {"pattern", "quasar"}}, Reads::kLibrary,
       at("/total"), 1},
      {"grep", {{"source", group}, {"targets", kTargets}, {"pattern", "nebula"}}, Reads::kLibrary,
       at("/results/0/id"), "GITEM"},
      {"grep", {{"source", "obsidian"}, {"targets", kTargets}, {"pattern", "quasar"}}, Reads::kVault,
       at("/total"), 1},
      {"grep", {{"source", "all"}, {"targets", kTargets}, {"pattern", "quasar"}}, Reads::kBoth,
       at("/results/0/id"), "notes/q.md"},
      {"getContent", item("zotero", "LIB1"), Reads::kLibrary, at("/text"), "quasar in the library"},
      {"getContent", item("obsidian", "notes/q.md"), Reads::kVault, at("/text"), "quasar in the vault"},
      {"searchPassages", {{"source", "zotero"}, {"docId", "LIB1"}, {"query", "quasar"}}, Reads::kLibrary,
       at("/passages/0/text"), "quasar in the library"},
      {"searchPassages", {{"source", "obsidian"}, {"docId", "notes/q.md"}, {"query", "quasar"}}, Reads::kVault,
       at("/passages/0/text"), "quasar in the vault"},
      {"batchSearchPassages", {{"source", "zotero"}, {"docIds", {"LIB1"}}, {"query", "quasar"}}, Reads::kLibrary,
       at("/docs/0/passages/0/text"), "quasar in the library"},
      {"batchSearchPassages", {{"source", "obsidian"}, {"docIds", {"notes/q.md"}}, {"query", "quasar"}},
       Reads::kVault, at("/docs/0/passages/0/text"), "quasar in the vault"},
      {"getItem", item("zotero", "LIB1"), Reads::kLibrary, at("/title"), "Library title"},
      {"getItem", item("obsidian", "notes/q.md"), Reads::kVault, at("/title"), "Vault title"},
      {"getCitation", {{"source", "zotero"}, {"id", "LIB1"}, {"format", "formatted"}}, Reads::kLibrary,
       [](const json& answer) { return contains_text(answer, "/citation", "Library title"); }, true},
      {"listTags", {{"source", "zotero"}}, Reads::kLibrary, at("/tags/0/tag"), "loaded-tag"},
      {"listCollectionItems", {{"source", "obsidian"}, {"containerId", "notes"}}, Reads::kVault,
       at("/items/0/id"), "notes/q.md"},
      // The group's item is a library record too.
      {"getStats", {{"source", "zotero"}}, Reads::kLibrary, at("/items"), 2},
      {"getStats", {{"source", "obsidian"}}, Reads::kVault, at("/items"), 1},
  };
}

// The answer of a call, or its failure as {"failure": "code: message"}.
json answer_of(std::future<json>& call) {
  json answer;
  const std::string failure = velq::test::domain_failure([&] { answer = call.get(); });
  return failure == "no error" ? answer : json({{"failure", failure}});
}

void fill_library() {
  DocumentMeta meta;
  meta.key = "LIB1";
  meta.title = "Library title";
  meta.tags = {"loaded-tag"};
  InvertedIndex& library = mydocs_text_index();
  ASSERT_TRUE(velq::index_file(library, "zotero:LIB1", meta, {{1, "quasar in the library"}}));
  DocumentMeta grouped;
  grouped.key = "GITEM";
  grouped.title = "Group title";
  ASSERT_TRUE(velq::index_file(library, "zotero-group:7:GITEM", grouped, {{1, "nebula in a group"}}));
  library.sealPendingPages();
}

void fill_vault() {
  DocumentMeta meta;
  meta.key = "notes/q.md";
  meta.title = "Vault title";
  meta.collections = {"notes"};
  InvertedIndex& vault = *quillmere_obsidian_index_ptr();
  ASSERT_TRUE(velq::index_file(vault, "obsidian:notes/q.md", meta, {{1, "quasar in the vault"}}));
  vault.sealPendingPages();
}

TEST(StartUpLoad, EveryIndexReaderWaitsForItsLoadAndAnswersFromIt) {
  if (velq::indexes_loaded().is_set() || velq::vault_index_loaded().is_set())
    GTEST_SKIP() << "needs a process of its own (ctest runs each test alone)";
  velq::test::TempDir root;
  std::filesystem::create_directories(root.path() / "vault");
  const std::string vaultFolder = (root.path() / "vault").string();
  quillmere_rpc::set_vault_folder_reader([vaultFolder] { return vaultFolder; });
  velq::set_vault_index_provider([] { return quillmere_obsidian_index_ptr(); });
  quillmere_rpc::set_group_store_root(root.str());
  quillmere_rpc::save_group_items("zotero-group:7", json::array({{{"key", "GITEM"}, {"title", "Group title"}}}));

  const std::vector<Case> table = cases();
  std::vector<std::future<json>> calls;
  size_t count[3] = {0, 0, 0};  // calls by Reads
  for (const Case& c : table) {
    ++count[static_cast<int>(c.reads)];
    calls.push_back(std::async(std::launch::async, [&c] { return quillmere_rpc::dispatch(c.method, c.params); }));
  }
  const size_t library = count[static_cast<int>(Reads::kLibrary)];
  const size_t vault = count[static_cast<int>(Reads::kVault)];
  const size_t both = count[static_cast<int>(Reads::kBoth)];
  auto check = [&](std::initializer_list<Reads> reads) {
    for (size_t i = 0; i < table.size(); ++i) {
      if (std::find(reads.begin(), reads.end(), table[i].reads) == reads.end()) continue;
      SCOPED_TRACE(std::string(table[i].method) + " " + table[i].params.dump());
      const json answer = answer_of(calls[i]);
      EXPECT_EQ(table[i].pick(answer), table[i].want) << answer.dump();
    }
  };

  // Each call waits for the load it needs, the library's first when it reads
  // both. A call answered from the empty indexes is never counted here; the
  // loads are released all the same, so that no call hangs.
  EXPECT_TRUE(velq::test::wait_until(
      [&] {
        return velq::indexes_loaded().waiting() == library + both && velq::vault_index_loaded().waiting() == vault;
      },
      std::chrono::seconds(20)));
  fill_library();
  velq::indexes_loaded().set();
  check({Reads::kLibrary});
  // What reads the vault beside the library now waits for the vault's load.
  EXPECT_TRUE(velq::test::wait_until([&] { return velq::vault_index_loaded().waiting() == vault + both; },
                                     std::chrono::seconds(20)));
  fill_vault();
  velq::vault_index_loaded().set();
  check({Reads::kVault, Reads::kBoth});

  quillmere_rpc::set_group_store_root("");
  velq::set_vault_index_provider({});
  quillmere_rpc::set_vault_folder_reader({});
}

}  // namespace
