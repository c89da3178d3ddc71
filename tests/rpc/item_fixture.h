#pragma once
// The items the item and citation methods answer about, in all three kinds
// of source:
//   library (the shared index, filled once per process; keys ITEMS-*):
//     ITEMS-FULL    every field; creators Ada, Bob; 2019-03; publisher P;
//                   references R; notes "first", "", "second"; pages a, "", b
//     ITEMS-NOYEAR  creators Ada, Bob; "Spring edition"; publisher P; one
//                   12-byte page "hello world!"
//     ITEMS-THREE   creators Ada, Bob, Cy; 2019; publisher P
//     ITEMS-BARE    title only; one page of multi-byte characters
//   vault (a quiet index of its own; the vault folder is the scratch folder):
//     notes/n1.md   2020-01-01, tags and collections with protected spaces,
//                   pages "first" and "second"
//     notes/n2.md   no date
//   group "zotero-group:7" (a store file under the scratch folder):
//     G1 every member, G2 members of wrong types, G3 a standalone note,
//     GDEL deleted, GBAD an "itemType" that is not a string.

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "library/group_store.h"
#include "library/library_test_index.h"
#include "library/obsidian_vault.h"
#include "library/source_index.h"
#include "rpc/domain_error.h"
#include "domain_failure.h"
#include "rpc/meta_cache.h"
#include "rpc/method_table.h"
#include "rpc/source_ref.h"
#include "support/temp_dir.h"
#include "textindex/global_indexes.h"
#include "textindex/inverted_index.h"

namespace velq::test {

inline const std::string kGroup = "zotero-group:7";
inline const std::string kNbsp = "\xC2\xA0";

inline DocumentMeta itemMeta(int32_t id, std::string key, std::string title) {
  DocumentMeta meta = libraryMeta(id, std::move(key));
  meta.title = std::move(title);
  return meta;
}

inline void fillLibraryItems() {
  static const bool filled = [] {
    InvertedIndex& index = mydocs_text_index();
    DocumentMeta full = itemMeta(920001, "ITEMS-FULL", "T");
    full.creators = {"Ada", "Bob"};
    full.publishTime = "2019-03";
    full.publisher = "P";
    full.references = "R";
    full.fileName = "full.pdf";
    full.totalPages = 3;
    full.abstract = "Abs";
    full.tags = {"t1"};
    full.collections = {"C1"};
    full.notes = {"first", "", "second"};
    full.annotation = "marked";
    addLibraryPage(index, full, 3, "b");
    addLibraryPage(index, full, 1, "a");
    addLibraryPage(index, full, 2, "");

    DocumentMeta noYear = itemMeta(920002, "ITEMS-NOYEAR", "T");
    noYear.creators = {"Ada", "Bob"};
    noYear.publishTime = "Spring edition";
    noYear.publisher = "P";
    addLibraryPage(index, noYear, 1, "hello world!");

    DocumentMeta three = itemMeta(920003, "ITEMS-THREE", "T");
    three.creators = {"Ada", "Bob", "Cy"};
    three.publishTime = "2019";
    three.publisher = "P";
    addLibraryPage(index, three, 1, "three");

    // a, n-tilde (2 bytes), b, euro (3 bytes), c: 8 bytes
    addLibraryPage(index, itemMeta(920004, "ITEMS-BARE", "Bare"), 1, "a\xC3\xB1" "b\xE2\x82\xAC" "c");
    index.sealPendingPages();
    return true;
  }();
  (void)filled;
}

inline std::shared_ptr<InvertedIndex> makeVaultIndex() {
  std::shared_ptr<InvertedIndex> index = makeQuietLibraryIndex();
  DocumentMeta n1 = itemMeta(1, "notes/n1.md", "Note one");
  n1.publishTime = "2020-01-01";
  n1.tags = {"machine" + kNbsp + "learning"};
  n1.collections = {"Folder" + kNbsp + "A"};
  n1.fileName = "n1.md";
  n1.totalPages = 2;
  addLibraryPage(*index, n1, 2, "second");
  addLibraryPage(*index, n1, 1, "first");
  addLibraryPage(*index, itemMeta(2, "notes/n2.md", "Undated"), 1, "x");
  index->sealAllForTest();
  return index;
}

inline nlohmann::json groupItems() {
  return nlohmann::json::parse(R"([
    {"key": "G1", "itemType": "journalArticle", "title": "Group title", "abstractNote": "GA",
     "date": "2021-05-01", "url": "http://ignored", "DOI": "10.1/ignored",
     "creators": [{"creatorType": "author", "firstName": "X", "lastName": "Y"}, {"name": "Z"}, 5, "W",
                  {"firstName": "only"}],
     "tags": [{"tag": "g"}], "collections": ["GC"], "noteHtml": "<p>hi</p>", "parentKey": "P1",
     "annotation": {"text": "hl", "comment": "c", "color": "#ff0", "page": 4}},
    {"key": "G2", "title": 5, "date": 7, "abstractNote": null, "creators": "nobody", "tags": "t",
     "noteHtml": "", "annotation": {"text": "x", "page": 2.5, "comment": 3, "color": null}},
    {"key": "G3", "itemType": "note", "noteHtml": "standalone \u20ac", "parentKey": "", "tags": ["n"]},
    {"key": "GDEL", "deleted": true, "title": "gone"},
    {"key": "GBAD", "itemType": 5}
  ])");
}

class ItemSources : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fillLibraryItems(); }

  void SetUp() override {
    // The metadata caches wait for the start-up load, which no test runs.
    velq::indexes_loaded().set();
    velq::vault_index_loaded().set();
    quillmere_rpc::set_group_store_root(root_.str());
    quillmere_rpc::save_group_items(kGroup, groupItems());
    vault_ = makeVaultIndex();
    std::shared_ptr<InvertedIndex> vault = vault_;
    velq::set_vault_index_provider([vault] { return vault; });
    const std::string folder = root_.str();
    quillmere_rpc::set_vault_folder_reader([folder] { return folder; });
    quillmere_rpc::invalidate_meta_cache();
    quillmere_rpc::invalidate_source_meta_cache();
  }

  void TearDown() override {
    quillmere_rpc::set_group_store_root("");
    velq::set_vault_index_provider({});
    quillmere_rpc::set_vault_folder_reader({});
    quillmere_rpc::invalidate_source_meta_cache();
  }

  static nlohmann::json call(const std::string& method, const nlohmann::json& params) {
    return quillmere_rpc::dispatch(method, params);
  }

  // "code: message" of the DomainError the call throws, or "no error".
  static std::string failure(const std::string& method, const nlohmann::json& params) {
    return domain_failure([&] { call(method, params); });
  }

  TempDir root_;
  std::shared_ptr<InvertedIndex> vault_;
};

}  // namespace velq::test
