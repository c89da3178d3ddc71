// Cross-source search: the vault's entries per note, the key fusion of
// "all", and which sources the operation answers.

#include "library/cross_source_search.h"

#include <gtest/gtest.h>

#include "library/source_index.h"
#include "library/vault_search.h"
#include "library_test_index.h"
#include "textindex/global_indexes.h"

namespace {

using nlohmann::json;
using velq::fuse_by_key;
using velq::test::addLibraryPage;
using velq::test::libraryMeta;

// A minimal result object. "from" records which list the kept object came from.
json keyed(const std::string& key, const std::string& from) { return {{"Key", key}, {"from", from}}; }

// Joins "Key/from", so a test checks both the fused order and which object was kept for each key.
std::vector<std::string> fusedKeys(const json& fused) {
  std::vector<std::string> keys;
  for (const auto& o : fused) keys.push_back(o["Key"].get<std::string>() + "/" + o["from"].get<std::string>());
  return keys;
}

// Each key scores the sum of 1/(61 + rank) over the lists it appears in, where rank is its 0-based
// position. Results are sorted by score, highest first, and cut to the limit; a limit of 0 gives
// nothing. When a key is in both lists, the vault object is kept.
TEST(FuseByKey, SumsReciprocalRanksAndPrefersTheVaultObject) {
  const json library = {keyed("X", "lib"), keyed("Y", "lib")};
  const json vault = {keyed("Z", "vault"), keyed("X", "vault")};
  // X: 1/61 + 1/62, Z: 1/61, Y: 1/62.
  EXPECT_EQ(fusedKeys(fuse_by_key(library, vault, 10)), (std::vector<std::string>{"X/vault", "Z/vault", "Y/lib"}));
  EXPECT_EQ(fusedKeys(fuse_by_key(library, vault, 2)), (std::vector<std::string>{"X/vault", "Z/vault"}));
  EXPECT_EQ(fusedKeys(fuse_by_key(library, vault, 1)), (std::vector<std::string>{"X/vault"}));
  EXPECT_TRUE(fuse_by_key(library, vault, 0).empty());
}

// Objects without a string Key, including one with a numeric Key, are skipped, so the first "A"
// gets rank 0.
TEST(FuseByKey, KeylessObjectsCostNoPositionAndLaterDuplicatesWin) {
  const json library = {{{"Title", "no key"}}, {{"Key", 5}}, keyed("A", "first"), keyed("B", "lib"),
                        keyed("A", "second")};
  // A at 0 and 2 (1/61 + 1/63) beats B at 1 (1/62); the later A object wins.
  EXPECT_EQ(fusedKeys(fuse_by_key(library, json::array(), 5)), (std::vector<std::string>{"A/second", "B/lib"}));
}

// P comes before Q because P appears first in the library list, which is read before the vault
// list.
TEST(FuseByKey, EqualScoresAndRanksKeepTheOrderOfFirstAppearance) {
  // P and Q both score 1/61 + 1/62 with best rank 0; S scores 1/63.
  const json library = {keyed("P", "lib"), keyed("Q", "lib"), keyed("S", "lib")};
  const json vault = {keyed("Q", "vault"), keyed("P", "vault")};
  EXPECT_EQ(fusedKeys(fuse_by_key(library, vault, 5)), (std::vector<std::string>{"P/vault", "Q/vault", "S/lib"}));
}

// Builds a sealed vault index with note a on two pages, note b, and a note without a key. TearDown
// clears the vault provider so later tests do not see this vault.
class VaultFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    DocumentMeta a = libraryMeta(7, "notes/a.md");
    // The expected entry shows these two-byte sequences as plain spaces.
    a.tags = {"machine\xC2\xA0learning"};
    a.collections = {"My\xC2\xA0" "Folder"};
    // The expected Creators value "Ada  Bob" keeps a double space, so empty names are not simply
    // dropped.
    a.creators = {"", "Ada", "", "Bob"};
    a.publishTime = "2020-01-01";
    a.fileName = "a.md";
    a.totalPages = 1;
    addLibraryPage(*vault_, a, 1, "alpha alpha alpha");
    addLibraryPage(*vault_, a, 2, "alpha alpha");
    addLibraryPage(*vault_, libraryMeta(8, "notes/b.md"), 1, "alpha");
    addLibraryPage(*vault_, libraryMeta(9, ""), 1, "alpha alpha alpha alpha");  // no key: passed over
    vault_->sealAllForTest();
  }
  void TearDown() override { velq::set_vault_index_provider({}); }
  // A new quiet index is built for each test.
  std::shared_ptr<InvertedIndex> vault_ = velq::test::makeQuietLibraryIndex();
};

TEST_F(VaultFixture, OneEntryPerNoteAtItsBestPage) {
  json entries = vault_search_entries(*vault_, "alpha", 1, 0.5, {});
  // k 1 reads two pages: the keyless note and note a; b is not reached.
  ASSERT_EQ(entries.size(), 1u) << entries.dump();
  // Note a appears once, even though both its pages match. The entry holds only the fields listed
  // below: no pages or scores.
  entries = vault_search_entries(*vault_, "alpha", 5, 0.5, {});
  ASSERT_EQ(entries.size(), 2u) << entries.dump();
  EXPECT_EQ(entries[0], json({{"Collections", {"My Folder"}},
                              {"Creators", "Ada  Bob"},
                              {"DocumentId", 7},
                              {"Key", "notes/a.md"},
                              {"PublishTime", "2020-01-01"},
                              {"Source", "obsidian"},
                              {"Tags", {"machine learning"}},
                              {"Title", "Title of notes/a.md"},
                              {"fileName", "a.md"},
                              {"totalPages", 1}}));
  EXPECT_EQ(entries[1]["Key"], "notes/b.md");
  // k of 0 yields no entries.
  EXPECT_TRUE(vault_search_entries(*vault_, "alpha", 0, 0.5, {}).empty());
}

// notes/b.md is in both sources, so its vault object is kept and reports Source "obsidian".
TEST_F(VaultFixture, AllFusesLibraryAndVaultByKey) {
  InvertedIndex& library = mydocs_text_index();
  DocumentMeta shared = libraryMeta(50, "notes/b.md");  // the same key as a vault note
  shared.references = "refs";
  addLibraryPage(library, shared, 1, "alpha alpha alpha alpha alpha");
  addLibraryPage(library, libraryMeta(51, "LIBONLY1"), 1, "alpha");
  library.sealAllForTest();
  // The provider hands out the fixture's vault on every call.
  velq::set_vault_index_provider([this] { return vault_; });

  json all = quillmere_search_docs("all", "alpha", 10, 0.5, {});
  ASSERT_EQ(all.size(), 3u) << all.dump();
  // notes/b.md: library 0 and vault 1; notes/a.md: vault 0; LIBONLY1: library 1.
  EXPECT_EQ(all[0]["Key"], "notes/b.md");
  EXPECT_EQ(all[0]["Source"], "obsidian");
  EXPECT_EQ(all[1]["Key"], "notes/a.md");
  EXPECT_EQ(all[2]["Key"], "LIBONLY1");
  EXPECT_EQ(all[2]["Source"], "zotero");
  EXPECT_FALSE(all[2].contains("Pages"));
  EXPECT_FALSE(all[2].contains("References"));
  // A library-only entry in "all" carries Annotations but neither Pages nor References.
  EXPECT_TRUE(all[2].contains("Annotations"));

  EXPECT_EQ(quillmere_search_docs("obsidian", "alpha", 1, 0.5, {}).size(), 1u);
  // Only "all" and "obsidian" answer here; "zotero" and a group source return nothing even though
  // the library has matching pages.
  EXPECT_TRUE(quillmere_search_docs("zotero", "alpha", 10, 0.5, {}).empty());
  EXPECT_TRUE(quillmere_search_docs("zotero-group:1", "alpha", 10, 0.5, {}).empty());
  velq::set_vault_index_provider({});
  // Without a provider, "all" returns the library's two keys alone.
  EXPECT_EQ(quillmere_search_docs("all", "alpha", 10, 0.5, {}).size(), 2u);  // no vault: the library alone
}

}  // namespace
