// Source resolution with its messages, required strings, the caps on lists
// in params, and the search filters taken from params.

#include <gtest/gtest.h>

#include <filesystem>

#include "rpc/domain_error.h"
#include "domain_failure.h"
#include "rpc/params.h"
#include "rpc/search_filters.h"
#include "rpc/source_ref.h"
#include "support/temp_dir.h"

namespace {

using nlohmann::json;
using quillmere_rpc::DomainError;
using quillmere_rpc::resolve_source;
using quillmere_rpc::SourceRef;

// Hands the callable to domain_failure and returns the "code: message" text that the tests
// compare, so each case states its full expected error.
template <class F>
std::string failure(F&& f) {
  return velq::test::domain_failure(std::forward<F>(f));
}

class VaultFolder : public ::testing::Test {
 protected:
  void SetUp() override { useVault(temp_.path().string()); }
  void TearDown() override { quillmere_rpc::set_vault_folder_reader({}); }
  void useVault(std::string folder) {
    // The folder is captured by value because the reader is called long after useVault returns.
    quillmere_rpc::set_vault_folder_reader([folder] { return folder; });
  }
  velq::test::TempDir temp_;
};

// Everything after the "zotero-group:" prefix becomes group_id, colons included ("a:b"). 128 plain
// bytes is the longest accepted id, and 75 '%' is the most of those that passes; 76 fails in the
// next test. An absent or null source resolves to "all" only when allowAll is true.
TEST_F(VaultFolder, NamesResolveToTheirSourceRefs) {
  struct Case {
    json params;
    bool allowAll;
    bool is_group, vaultlike, all;
    std::string group_id;
    std::string name;
  } cases[] = {
      {{{"source", "zotero"}}, false, false, false, false, "", "zotero"},
      {{{"source", "obsidian"}}, false, false, true, false, "", "obsidian"},
      {{{"source", "zotero-group:123"}}, false, true, false, false, "123", "zotero-group:123"},
      {{{"source", "zotero-group:a:b"}}, true, true, false, false, "a:b", "zotero-group:a:b"},
      {{{"source", "zotero-group:" + std::string(128, '7')}}, false, true, false, false, std::string(128, '7'),
       "zotero-group:" + std::string(128, '7')},
      // The longest run of bytes written as three that a store file name holds.
      {{{"source", "zotero-group:" + std::string(75, '%')}}, false, true, false, false, std::string(75, '%'),
       "zotero-group:" + std::string(75, '%')},
      {{{"source", "all"}}, true, false, false, true, "", "all"},
      {json::object(), true, false, false, true, "", "all"},
      {{{"source", nullptr}}, true, false, false, true, "", "all"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params.dump());
    // The temporary vault folder exists, so "obsidian" resolves here as vaultlike.
    SourceRef ref = resolve_source(c.params, c.allowAll);
    EXPECT_EQ(ref.is_group, c.is_group);
    EXPECT_EQ(ref.vaultlike, c.vaultlike);
    EXPECT_EQ(ref.all, c.all);
    EXPECT_EQ(ref.group_id, c.group_id);
    EXPECT_EQ(ref.name, c.name);
  }
}

// One message covers both limits: 129 plain bytes, and 76 or 80 '%' bytes.
constexpr const char* kGroupIdTooLong =
    "invalid_params: params.source: group id too long (at most 128 bytes, each byte other than A-Z a-z 0-9 . _ : - "
    "counting as three)";

TEST_F(VaultFolder, BadSourcesFailWithTheirMessages) {
  struct Case {
    json params;
    bool allowAll;
    const char* expected;
  } cases[] = {
      {json::object(), false, "invalid_params: params.source (string) is required"},
      {{{"source", nullptr}}, false, "invalid_params: params.source (string) is required"},
      {{{"source", 5}}, false, "invalid_params: params.source (string) is required"},
      {{{"source", 5}}, true, "invalid_params: params.source (string) is required"},
      {{{"source", json::array({"zotero"})}}, true, "invalid_params: params.source (string) is required"},
      {{{"source", "all"}}, false, "source_unknown: unknown source \"all\""},
      {{{"source", "zotero-group:"}}, true, "source_unknown: unknown source \"zotero-group:\""},
      {{{"source", "Zotero"}}, true, "source_unknown: unknown source \"Zotero\""},
      {{{"source", ""}}, true, "source_unknown: unknown source \"\""},
      {{{"source", "mydocs-private"}}, true, "source_unknown: unknown source \"mydocs-private\""},
      // The whole name, written as a JSON string.
      {{{"source", std::string("a\0b\n\"", 5)}}, true, "source_unknown: unknown source \"a\\u0000b\\n\\\"\""},
      {{{"source", "zotero-group:" + std::string(129, '7')}}, true, kGroupIdTooLong},
      // Short enough, but each "%" is three bytes in its store file's name.
      {{{"source", "zotero-group:" + std::string(76, '%')}}, true, kGroupIdTooLong},
      {{{"source", "zotero-group:" + std::string(80, '%')}}, true, kGroupIdTooLong},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params.dump());
    EXPECT_EQ(failure([&] { resolve_source(c.params, c.allowAll); }), c.expected);
  }
}

// An empty folder string and a path that does not exist both leave obsidian unconfigured, and the
// failure adds "(no vault configured)". Once the same path is created it resolves, even without
// allowAll, so the folder's existence is checked at call time.
TEST_F(VaultFolder, ObsidianNeedsAConfiguredExistingFolder) {
  const json params = {{"source", "obsidian"}};
  const std::string missing = (temp_.path() / "gone").string();
  for (const std::string& folder : {std::string(), missing}) {
    useVault(folder);
    EXPECT_FALSE(quillmere_rpc::obsidian_source_configured()) << folder;
    EXPECT_EQ(failure([&] { resolve_source(params, true); }),
              "source_unknown: unknown source \"obsidian\" (no vault configured)")
        << folder;
  }
  quillmere_rpc::set_vault_folder_reader({});
  EXPECT_FALSE(quillmere_rpc::obsidian_source_configured());
  std::filesystem::create_directory(missing);
  useVault(missing);
  EXPECT_TRUE(resolve_source(params, false).vaultlike);
}

// On false, id keeps its old value, including for the 129-byte id. Only the prefix is stripped:
// "zotero-group::" yields ":".
TEST(SplitGroupSource, PrefixAndAtLeastOneByte) {
  std::string id = "untouched";
  EXPECT_FALSE(quillmere_rpc::split_group_source("zotero-group:", id));
  EXPECT_FALSE(quillmere_rpc::split_group_source("zotero-grou", id));
  EXPECT_FALSE(quillmere_rpc::split_group_source("xzotero-group:1", id));
  EXPECT_EQ(id, "untouched");
  EXPECT_FALSE(quillmere_rpc::split_group_source("zotero-group:" + std::string(129, '7'), id));
  EXPECT_EQ(id, "untouched");
  EXPECT_TRUE(quillmere_rpc::split_group_source("zotero-group:" + std::string(128, '7'), id));
  EXPECT_TRUE(quillmere_rpc::split_group_source("zotero-group::", id));
  EXPECT_EQ(id, ":");
}

// An empty string, a number, null, an array and an absent key all fail with the same message.
// Params that are not an object (the array at the end) fail the same way.
TEST(RequireString, OnlyNonEmptyStringsPass) {
  const json params = {{"id", "ABC"}, {"empty", ""}, {"num", 5}, {"nul", nullptr}, {"arr", json::array()}};
  EXPECT_EQ(quillmere_rpc::require_string(params, "id"), "ABC");
  for (const char* name : {"empty", "num", "nul", "arr", "absent"}) {
    EXPECT_EQ(failure([&] { quillmere_rpc::require_string(params, name); }),
              std::string("invalid_params: params.") + name + " (non-empty string) is required");
  }
  EXPECT_EQ(failure([&] { quillmere_rpc::require_string(json::array(), "id"); }),
            "invalid_params: params.id (non-empty string) is required");
}

// The cap is inclusive: 1000 entries pass at kMaxIdsPerCall and 1001 fail. An absent key or a
// non-list value passes even with a cap of 1 or 0, leaving type checks to each method.
TEST(ListCaps, ListsLongerThanTheCapAreRefusedNamingIt) {
  json params = {{"ids", json::array()}, {"one", "text"}};
  for (int i = 0; i < 1000; ++i) params["ids"].push_back(i);
  EXPECT_NO_THROW(quillmere_rpc::check_list_cap(params, "ids", quillmere_rpc::kMaxIdsPerCall));
  EXPECT_NO_THROW(quillmere_rpc::check_list_cap(params, "absent", 1));
  EXPECT_NO_THROW(quillmere_rpc::check_list_cap(params, "one", 0));  // not a list: the method's check
  // The 1001st entry.
  params["ids"].push_back(1000);
  EXPECT_EQ(failure([&] { quillmere_rpc::check_list_cap(params, "ids", quillmere_rpc::kMaxIdsPerCall); }),
            "invalid_params: params.ids holds more than 1000 entries (at most 1000 per call)");
  EXPECT_EQ(quillmere_rpc::kMaxItemsPerCall, 10000u);
}

// containerId becomes collections, authors becomes creators, and titleContains becomes a
// one-element title list. A non-object "filters", empty arrays and empty strings add no field.
// Non-string tag entries are dropped while "" is kept. Values of the wrong type and unknown keys
// are ignored.
TEST(FilterKeys, MembersBecomeFieldsOnlyWithValues) {
  using Filters = Searcher::Filters;
  struct Case {
    json params;
    Filters expected;
  } cases[] = {
      {json::object(), {}},
      {{{"filters", "tags"}}, {}},
      {{{"filters", {{"tags", json::array()}, {"containerId", ""}}}}, {}},
      {{{"filters", {{"containerId", "COLL1"}}}}, {{"collections", {"COLL1"}}}},
      {{{"filters", {{"tags", {"a", 1, "", nullptr, "b"}}}}}, {{"tags", {"a", "", "b"}}}},
      {{{"filters", {{"authors", {"Ada", "Bob"}}, {"titleContains", "deep"}}}},
       {{"creators", {"Ada", "Bob"}}, {"title", {"deep"}}}},
      {{{"filters", {{"tags", "notarray"}, {"authors", {3}}, {"titleContains", 4}, {"other", {"x"}}}}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params.dump());
    // The whole Filters value is compared, so a stray field fails the case as surely as a missing
    // one.
    EXPECT_EQ(quillmere_rpc::filter_keys_from_params(c.params), c.expected);
  }
}

}  // namespace
