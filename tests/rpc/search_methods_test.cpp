// The search methods through the method table: parameter checks and their
// messages, clamps and defaults, result shapes and relevances, the sources
// each method reaches (library, group, vault, all), and grep's parameters,
// on a small library with group items and vault notes.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../library/library_test_index.h"
#include "library/group_store.h"
#include "library/obsidian_vault.h"
#include "library/source_index.h"
#include "platform/file_stamp.h"
#include "rpc/domain_error.h"
#include "domain_failure.h"
#include "rpc/grep_method.h"
#include "rpc/meta_cache.h"
#include "rpc/method_table.h"
#include "rpc/source_ref.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "textindex/global_indexes.h"

namespace {

using nlohmann::json;
using quillmere_rpc::DomainError;
using quillmere_rpc::dispatch;
using velq::test::addLibraryPage;
using velq::test::libraryMeta;

// Per the uses below, this gives "code: message" for a DomainError, a text starting "other: " for
// any other exception, and "no error" when the call returns normally.
template <class F>
std::string failure(F&& f) {
  return velq::test::domain_failure(std::forward<F>(f));
}

// The library: twelve items "LIB00".."LIB11" about "quasar" (fewer
// occurrences further down), one item of group 7 and one of group 8, and
// two vault notes; group 7's store file lists its item and a deleted one.
class SearchMethods : public ::testing::Test {
 protected:
  // Runs once per suite, into the process-wide library index and a separate vault index that every
  // test shares. Item i carries 12 - i occurrences of "quasar" followed by 7 * i filler
  // characters. For example, LIB03 has nine occurrences and 21 x's, so LIB00 ranks first and the
  // ranks fall with i.
  static void SetUpTestSuite() {
    InvertedIndex& library = mydocs_text_index();
    for (int i = 0; i < 12; ++i) {
      char key[8];
      std::snprintf(key, sizeof key, "LIB%02d", i);
      DocumentMeta meta = libraryMeta(1000 + i, key);
      meta.creators = {"Ada Lovelace", "Bob"};
      meta.publishTime = "March 1987";
      std::string text;
      for (int n = 0; n < 12 - i; ++n) text += "quasar ";
      text += std::string(static_cast<size_t>(i) * 7, 'x');
      addLibraryPage(library, meta, 1, text);
    }
    // A "zotero-group:<n>:<key>" fileHash marks a group's page. Group 8's item holds three hits
    // but must never appear in group 7's results.
    DocumentMeta group = libraryMeta(2000, "GROUPITEM");
    group.fileHash = "zotero-group:7:GROUPITEM";
    addLibraryPage(library, group, 1, "quasar in a group");
    DocumentMeta other = libraryMeta(2001, "OTHERGROUP");
    other.fileHash = "zotero-group:8:OTHERGROUP";
    addLibraryPage(library, other, 1, "quasar quasar quasar in another group");
    // Sealed, so that searches and item lookups see the pages just added.
    library.sealAllForTest();

    // The vault index is not global; SetUp hands it out through the vault index provider.
    vault_ = velq::test::makeQuietLibraryIndex();
    DocumentMeta note = libraryMeta(1, "notes/q.md");
    note.fileHash = "obsidian:notes/q.md";
    note.creators = {"Nora"};
    addLibraryPage(*vault_, note, 1, "quasar quasar quasar quasar quasar quasar quasar quasar quasar quasar quasar");
    // The key collides with the library's LIB00 on purpose; the "all" search below merges the two
    // and keeps the vault's object.
    DocumentMeta second = libraryMeta(2, "LIB00");  // a vault note with a library key
    second.fileHash = "obsidian:LIB00";
    addLibraryPage(*vault_, second, 1, "a quasar");
    vault_->sealAllForTest();
  }

  // Per test: sets the latches, creates a fresh temp root with a vault folder, points the vault
  // hooks and group store there, writes stores for groups 7 and 9, then empties both metadata
  // caches.
  void SetUp() override {
    // Item lookups wait for the start-up load, which no test runs.
    velq::indexes_loaded().set();
    velq::vault_index_loaded().set();
    root_ = std::make_unique<velq::test::TempDir>();
    std::filesystem::create_directories(root_->path() / "vault");
    const std::string vaultFolder = (root_->path() / "vault").string();
    quillmere_rpc::set_vault_folder_reader([vaultFolder] { return vaultFolder; });
    std::shared_ptr<InvertedIndex> vault = vault_;
    velq::set_vault_index_provider([vault] { return vault; });
    quillmere_rpc::set_group_store_root(root_->str());
    // GROUPITEM has an empty noteHtml, GONE is deleted, and ABSTRACTED exists only in the store,
    // with an abstractNote and no index pages. Group 9's store holds nothing but a deleted item.
    quillmere_rpc::save_group_items("zotero-group:7",
                                    json::array({{{"key", "GROUPITEM"}, {"noteHtml", ""}, {"title", "Quasar title"}},
                                                 {{"key", "GONE"}, {"deleted", true}, {"title", "quasar"}},
                                                 {{"key", "ABSTRACTED"}, {"abstractNote", "About QUASARS"}}}));
    quillmere_rpc::save_group_items("zotero-group:9", json::array({{{"key", "X"}, {"deleted", true}}}));
    // Both caches are invalidated so that each test's first lookup rebuilds from this test's
    // stores and indexes, rather than from a cache built within the last 30 s.
    quillmere_rpc::invalidate_meta_cache();
    quillmere_rpc::invalidate_source_meta_cache();
  }

  // Clears the process-wide hooks that SetUp pointed at this test's temp root.
  void TearDown() override {
    quillmere_rpc::set_group_store_root("");
    velq::set_vault_index_provider({});
    quillmere_rpc::set_vault_folder_reader({});
  }

  // Static, so all tests share it. SetUp copies it into a local pointer for the provider's lambda
  // to capture.
  static inline std::shared_ptr<InvertedIndex> vault_;
  std::unique_ptr<velq::test::TempDir> root_;
};

// Result ids in the order the method returned them.
std::vector<std::string> resultIds(const json& result) {
  std::vector<std::string> ids;
  for (const auto& item : result["results"]) ids.push_back(item["id"]);
  return ids;
}

TEST_F(SearchMethods, ParameterErrors) {
  struct Case {
    const char* method;
    json params;
    const char* expected;
  } cases[] = {
      {"search", {{"query", "q"}}, "invalid_params: params.targets (non-empty array) is required"},
      {"search", {{"query", "q"}, {"targets", json::array()}}, "invalid_params: params.targets (non-empty array) is required"},
      {"search", {{"targets", {"x"}}, {"query", ""}}, "invalid_params: params.query (non-empty string) is required"},
      {"search", {{"source", 5}, {"targets", {"x"}}, {"query", "q"}}, "invalid_params: params.source (string) is required"},
      {"search", {{"source", "Zotero"}}, "source_unknown: unknown source \"Zotero\""},
      {"searchPassages", {{"docId", "a"}, {"query", "q"}}, "invalid_params: params.source (string) is required"},
      {"searchPassages", {{"source", "all"}, {"docId", "a"}, {"query", "q"}}, "source_unknown: unknown source \"all\""},
      {"searchPassages", {{"source", "zotero"}, {"query", "q"}}, "invalid_params: params.docId (non-empty string) is required"},
      {"searchPassages", {{"source", "zotero"}, {"docId", "a"}}, "invalid_params: params.query (non-empty string) is required"},
      {"searchPassages", {{"source", "zotero"}, {"docId", "NOPE"}, {"query", "q"}}, "item_not_found: unknown docId \"NOPE\""},
      {"searchPassages", {{"source", "obsidian"}, {"docId", "NOPE"}, {"query", "q"}}, "item_not_found: unknown docId \"NOPE\""},
      {"searchPassages", {{"source", "zotero-group:7"}, {"docId", "GONE"}, {"query", "q"}},
       "item_not_found: unknown docId \"GONE\" in \"zotero-group:7\""},
      {"searchPassages", {{"source", std::string("zotero-group:7\0\"x\"", 18)}, {"docId", "a"}, {"query", "q"}},
       "item_not_found: unknown docId \"a\" in \"zotero-group:7\\u0000\\\"x\\\"\""},
      {"searchPassages", {{"source", "zotero"}, {"docId", std::string("a\0\"b", 4)}, {"query", "q"}},
       "item_not_found: unknown docId \"a\\u0000\\\"b\""},
      {"batchSearchPassages", {{"source", "zotero"}, {"docIds", json::array()}, {"query", "q"}},
       "invalid_params: params.docIds (non-empty array) is required"},
      {"batchSearchPassages", {{"source", "zotero"}, {"docIds", "LIB00"}, {"query", "q"}},
       "invalid_params: params.docIds (non-empty array) is required"},
      {"batchSearchPassages", {{"source", "zotero"}, {"docIds", {"LIB00"}}}, "invalid_params: params.query (non-empty string) is required"},
      {"grep", {{"pattern", "p"}}, "invalid_params: params.targets (non-empty array) is required"},
      {"grep", {{"targets", {"items"}}}, "invalid_params: params.pattern (non-empty string) is required"},
      {"grep", {{"targets", {"Items", 3}}, {"pattern", "p"}}, "invalid_params: params.targets must contain items, annotations or notes"},
      {"grep", {{"targets", {"items"}}, {"pattern", std::string(1025, 'p')}}, "invalid_params: params.pattern must be at most 1024 bytes"},
  };
  // The dump is cut to 120 characters because one case carries a 1025-byte pattern.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.params.dump().substr(0, 120));
    EXPECT_EQ(failure([&] { dispatch(c.method, c.params); }), c.expected);
  }
  // A flag that is not a boolean is not a domain error: an internal one.
  EXPECT_EQ(failure([&] { dispatch("grep", {{"targets", {"items"}}, {"pattern", "p"}, {"caseSensitive", "yes"}}); })
                .rfind("other: ", 0),
            0u);
  // Exactly 1024 bytes is accepted, so the limit is inclusive.
  EXPECT_EQ(failure([&] { dispatch("grep", {{"targets", {"items"}}, {"pattern", std::string(1024, 'p')}}); }), "no error");
}

// LIB00 comes first because it holds the most hits in the shortest text. The expected relevances
// are 0.85 raised to the rank and rounded to four places: 0.85^3 = 0.614125 gives 0.6141, and
// 0.85^4 = 0.52200625 gives 0.522. The title comes from libraryMeta, and the year 1987 from "March
// 1987".
TEST_F(SearchMethods, LibrarySearchShapesAndRelevances) {
  json result = dispatch("search", {{"source", "zotero"}, {"targets", {"anything"}}, {"query", "quasar"}, {"k", 5}});
  ASSERT_EQ(result["results"].size(), 5u) << result.dump();
  const double expected[] = {1, 0.85, 0.7225, 0.6141, 0.522};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(result["results"][i]["relevance"], expected[i]) << i;
  EXPECT_EQ(result["results"][0],
            json({{"authors", {"Ada Lovelace", "Bob"}},
                  {"id", "LIB00"},
                  {"itemType", "document"},
                  {"relevance", 1.0},
                  {"title", "Title of LIB00"},
                  {"type", "item"},
                  {"year", 1987}}));
}

// k below 1 becomes 1. Any k that is not an integer (string, float, bool or null) falls back to
// 10. A k of 100 returns 14: the twelve LIB items plus both group items, since source "zotero"
// searches the whole library index.
TEST_F(SearchMethods, KIsClampedAndOnlyIntegersCount) {
  struct Case {
    json k;
    size_t count;
  } cases[] = {{0, 1}, {-3, 1}, {100, 14}, {"5", 10}, {5.5, 10}, {true, 10}, {nullptr, 10}, {3, 3}};
  for (const auto& c : cases) {
    json result = dispatch("search", {{"source", "zotero"}, {"targets", {"x"}}, {"query", "quasar"}, {"k", c.k}});
    EXPECT_EQ(result["results"].size(), c.count) << c.k.dump();
  }
}

// Without a source, the library and vault lists are merged and each result is tagged with its
// source. Vault hits are typed "note" and carry no year.
TEST_F(SearchMethods, AllMarksSourcesAndVaultHitsAreNotes) {
  json result = dispatch("search", {{"targets", {"x"}}, {"query", "quasar"}, {"k", 3}});
  ASSERT_EQ(result["results"].size(), 3u) << result.dump();
  // LIB00 is first in both lists; the vault's object is the one kept.
  EXPECT_EQ(result["results"][0]["id"], "LIB00");
  EXPECT_EQ(result["results"][0]["source"], "obsidian");
  EXPECT_EQ(result["results"][0]["itemType"], "note");
  EXPECT_EQ(result["results"][1]["id"], "notes/q.md");
  EXPECT_EQ(result["results"][1]["authors"], json({"Nora"}));
  EXPECT_FALSE(result["results"][1].contains("year"));
  EXPECT_EQ(result["results"][2]["source"], "zotero");
  EXPECT_EQ(result["results"][2]["itemType"], "document");
  EXPECT_EQ(result["results"][2]["year"], 1987);

  // Only vault entries are returned, in vault rank order, with titles from the vault's own
  // records.
  json vault = dispatch("search", {{"source", "obsidian"}, {"targets", {"x"}}, {"query", "quasar"}});
  EXPECT_EQ(resultIds(vault), (std::vector<std::string>{"notes/q.md", "LIB00"}));
  EXPECT_EQ(vault["results"][0]["title"], "Title of notes/q.md");  // from the vault's record
}

// GONE is deleted, ABSTRACTED has no pages, and OTHERGROUP belongs to group 8, so only GROUPITEM
// remains. A group whose store holds only deleted items, or that has no store file at all, gives
// empty results rather than an error.
TEST_F(SearchMethods, GroupSearchIsLimitedToTheGroupsLiveItems) {
  json group = dispatch("search", {{"source", "zotero-group:7"}, {"targets", {"x"}}, {"query", "quasar"}});
  EXPECT_EQ(resultIds(group), std::vector<std::string>{"GROUPITEM"});
  EXPECT_EQ(group["results"][0]["itemType"], "document");
  for (const char* empty : {"zotero-group:9", "zotero-group:404"}) {
    EXPECT_EQ(dispatch("search", {{"source", empty}, {"targets", {"x"}}, {"query", "quasar"}}),
              json({{"results", json::array()}}))
        << empty;
  }
}

// LIB03 has one page, so there is one passage, on page 1, scored 1.0.
TEST_F(SearchMethods, PassagesOfLibraryVaultAndGroupItems) {
  json library = dispatch("searchPassages", {{"source", "zotero"}, {"docId", "LIB03"}, {"query", "quasar"}});
  ASSERT_EQ(library["passages"].size(), 1u);
  EXPECT_EQ(library["passages"][0]["page"], 1);
  EXPECT_EQ(library["passages"][0]["score"], 1.0);

  json vault = dispatch("searchPassages", {{"source", "obsidian"}, {"docId", "notes/q.md"}, {"query", "quasar"}});
  ASSERT_EQ(vault["passages"].size(), 1u);

  // "noteHtml" is an empty string: it ends the choice, and gives nothing.
  json emptyNote = dispatch("searchPassages", {{"source", "zotero-group:7"}, {"docId", "GROUPITEM"}, {"query", "quasar"}});
  EXPECT_EQ(emptyNote, json({{"passages", json::array()}}));
  // With no noteHtml, the abstractNote is searched instead. Matching ignores case, so "quaSAR"
  // hits "QUASARS", and page is null because the text comes from the store, not from an indexed
  // page.
  json abstract = dispatch("searchPassages", {{"source", "zotero-group:7"}, {"docId", "ABSTRACTED"}, {"query", "quaSAR"}});
  EXPECT_EQ(abstract, json({{"passages", {{{"page", nullptr}, {"score", 1.0}, {"text", "About QUASARS"}}}}}));
}

// In the library, unknown ids and ids that are not strings are dropped. In a group, every
// requested id gets an entry, with empty passages when it is unknown.
TEST_F(SearchMethods, BatchPassagesSkipUnknownLibraryIdsButListEveryGroupId) {
  json library = dispatch("batchSearchPassages",
                          {{"source", "zotero"}, {"docIds", {"NOPE", "LIB01", 5}}, {"query", "quasar"}, {"k", 1}});
  ASSERT_EQ(library["docs"].size(), 1u) << library.dump();
  EXPECT_EQ(library["docs"][0]["docId"], "LIB01");
  EXPECT_EQ(library["docs"][0]["passages"].size(), 1u);

  json group = dispatch("batchSearchPassages",
                        {{"source", "zotero-group:7"}, {"docIds", {"NOPE", "ABSTRACTED"}}, {"query", "quasar"}});
  EXPECT_EQ(group, json({{"docs",
                          {{{"docId", "NOPE"}, {"passages", json::array()}},
                           {{"docId", "ABSTRACTED"},
                            {"passages", {{{"page", nullptr}, {"score", 1.0}, {"text", "About QUASARS"}}}}}}}}));

  // 1001 ids are rejected; only the message prefix is checked.
  json tooMany = {{"source", "zotero"}, {"docIds", std::vector<std::string>(1001, "LIB01")}, {"query", "quasar"}};
  EXPECT_EQ(failure([&] { dispatch("batchSearchPassages", tooMany); }).rfind("invalid_params: params.docIds", 0), 0u);
}

// A batch over a group reads its store file at most once, however many ids
// it names, and a file that another process changed is read again.
TEST_F(SearchMethods, BatchPassagesReadAGroupStoreOncePerRequest) {
  // Writes 300 notes and waits until the file's stamp has settled, so that the change check sees a
  // stable stamp before the request runs.
  const std::string group = "zotero-group:batch";
  const auto write_store = [&](const std::string& word) {
    json items = json::array();
    for (int i = 0; i < 300; ++i)
      items.push_back({{"key", "B" + std::to_string(i)}, {"noteHtml", "a " + word + " note " + std::to_string(i)}});
    const auto path = std::filesystem::path(quillmere_rpc::group_store_path(group));
    velq::test::write_file(path, json({{"items", items}}).dump());
    ASSERT_TRUE(velq::test::wait_until(
        [&] { return velq::platform::stamp_is_settled(*velq::platform::file_stamp(path.string())); }));
  };
  json ids = json::array();
  // Every sixth key, B0 to B294, makes 50 ids, which is why docs[49] is note 294.
  for (int i = 0; i < 300; i += 6) ids.push_back("B" + std::to_string(i));
  const json request = {{"source", group}, {"docIds", ids}, {"query", "quasar"}};

  write_store("quasar");
  uint64_t reads = quillmere_rpc::group_store_reads();
  json found = dispatch("batchSearchPassages", request);
  ASSERT_EQ(found["docs"].size(), 50u);
  EXPECT_EQ(found["docs"][49]["passages"][0]["text"], "a quasar note 294");
  EXPECT_EQ(quillmere_rpc::group_store_reads(), reads + 1);
  // Unchanged: no read at all.
  EXPECT_EQ(dispatch("batchSearchPassages", request), found);
  EXPECT_EQ(quillmere_rpc::group_store_reads(), reads + 1);

  // Rewriting the file changes its stamp: one new read, and "quasar" no longer matches.
  write_store("pulsar");
  reads = quillmere_rpc::group_store_reads();
  found = dispatch("batchSearchPassages", request);
  EXPECT_EQ(found["docs"][0]["passages"], json::array()) << found["docs"][0].dump();
  EXPECT_EQ(quillmere_rpc::group_store_reads(), reads + 1);
}

// Unknown target names are dropped, while duplicates and order are kept. Every limit takes its
// default when absent.
TEST_F(SearchMethods, GrepParametersDefaultsAndClamps) {
  velq::GrepRequest defaults = quillmere_rpc::grep_request_from_params(
      {{"targets", {"notes", "x", "items", "notes"}}, {"pattern", "p"}});
  EXPECT_EQ(defaults.source, "all");
  EXPECT_EQ(defaults.targets, (std::vector<std::string>{"notes", "items", "notes"}));
  EXPECT_EQ(defaults.k, 10);
  EXPECT_EQ(defaults.maxMatches, 1000);
  EXPECT_EQ(defaults.maxSnippetsPerDoc, 3);
  EXPECT_EQ(defaults.maxScanBytes, 268435456);
  EXPECT_FALSE(defaults.caseSensitive);
  EXPECT_FALSE(defaults.wholeWord);

  // Each limit is clamped into its range: k 500 gives 50, maxMatches 0 gives 1, maxSnippetsPerDoc
  // 11 gives 10, and maxScanBytes 10^10 gives 2^30. filters pass through as given.
  velq::GrepRequest clamped = quillmere_rpc::grep_request_from_params(
      {{"source", "zotero"},
       {"targets", {"items"}},
       {"pattern", "p"},
       {"k", 500},
       {"maxMatches", 0},
       {"maxSnippetsPerDoc", 11},
       {"maxScanBytes", 10000000000LL},
       {"caseSensitive", true},
       {"wholeWord", true},
       {"filters", {{"tags", {"t"}}}}});
  EXPECT_EQ(clamped.source, "zotero");
  EXPECT_EQ(clamped.k, 50);
  EXPECT_EQ(clamped.maxMatches, 1);
  EXPECT_EQ(clamped.maxSnippetsPerDoc, 10);
  EXPECT_EQ(clamped.maxScanBytes, int64_t{1} << 30);
  EXPECT_TRUE(clamped.caseSensitive);
  EXPECT_TRUE(clamped.wholeWord);
  EXPECT_EQ(clamped.filters.at("tags"), std::vector<std::string>{"t"});

  // For maxScanBytes, zero, negative and fractional values are not clamped; they fall back to the
  // default.
  for (json scan : {json(0), json(-5), json(2.5)}) {
    EXPECT_EQ(quillmere_rpc::grep_request_from_params(
                  {{"targets", {"items"}}, {"pattern", "p"}, {"maxScanBytes", scan}})
                  .maxScanBytes,
              268435456)
        << scan.dump();
  }
}

// With source "all", grep scans the vault alone, which holds LIB00 and notes/q.md. Matching
// ignores case by default, and the ids are sorted because their order is not asserted. Under
// "zotero", grep gathers only the twelve library pages, leaving out the group-keyed pages that
// search counted toward its 14.
TEST_F(SearchMethods, GrepScansTheChosenSource) {
  json all = dispatch("grep", {{"targets", {"items"}}, {"pattern", "QUASAR"}});
  std::vector<std::string> ids = resultIds(all);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"LIB00", "notes/q.md"}));  // the vault alone

  json group = dispatch("grep", {{"source", "zotero-group:7"}, {"targets", {"items"}}, {"pattern", "quasar"}});
  EXPECT_EQ(resultIds(group), std::vector<std::string>{"GROUPITEM"});

  json library = dispatch("grep", {{"source", "zotero"}, {"targets", {"items"}}, {"pattern", "quasar"}, {"k", 50}});
  EXPECT_EQ(library["results"].size(), 12u);
  EXPECT_EQ(library["scanned"]["docs"], 12);
}

TEST_F(SearchMethods, GrepOnAGroupSeesOnlyWhatSearchSees) {
  // Groups of this test alone: 71 keeps one live and one deleted item, 72
  // is deleted whole; each leaves its pages in the library index.
  InvertedIndex& library = mydocs_text_index();
  int32_t id = 7100;
  for (const char* fileKey : {"zotero-group:71:LIVE71", "zotero-group:71:DEAD71", "zotero-group:72:GONE72"}) {
    // substr(16) strips the 16-character "zotero-group:71:" prefix (13 characters for
    // "zotero-group:" plus 3 for "71:"); group 72's prefix has the same length.
    DocumentMeta meta = libraryMeta(id++, std::string(fileKey).substr(16));
    meta.fileHash = fileKey;
    addLibraryPage(library, meta, 1, "zebrafish page");
  }
  library.sealAllForTest();
  quillmere_rpc::save_group_items("zotero-group:71", json::array({{{"key", "LIVE71"}, {"title", "live"}},
                                                                  {{"key", "DEAD71"}, {"deleted", true}}}));
  quillmere_rpc::save_group_items("zotero-group:72", json::array({{{"key", "GONE72"}, {"title", "gone"}}}));
  // Deleting group 72's index leaves its pages in the library index, yet grep and search both must
  // find nothing for it.
  EXPECT_EQ(dispatch("deleteGroupIndex", {{"source", "zotero-group:72"}}), json({{"deleted", true}}));

  struct Case {
    const char* source;
    std::vector<std::string> ids;
  } cases[] = {{"zotero-group:71", {"LIVE71"}}, {"zotero-group:72", {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    json grep = dispatch("grep", {{"source", c.source}, {"targets", {"items"}}, {"pattern", "zebrafish"}});
    EXPECT_EQ(resultIds(grep), c.ids);
    // Scanned docs equal the result count, so deleted items and other groups' pages are excluded
    // before the scan, not filtered out afterwards.
    EXPECT_EQ(grep["scanned"]["docs"], c.ids.size()) << "pages of other keys are not even gathered";
    json search = dispatch("search", {{"source", c.source}, {"targets", {"x"}}, {"query", "zebrafish"}});
    EXPECT_EQ(resultIds(search), c.ids);
  }
}

}  // namespace
