// Page ids of a view, pages by key and the item metadata records.

#include <gtest/gtest.h>

#include "common/json_util.h"
#include "library/item_metadata_records.h"
#include "library/pages_by_key.h"
#include "library/source_index.h"
#include "library_test_index.h"
#include "textindex/global_indexes.h"

namespace {

using nlohmann::json;
using velq::test::addLibraryPage;
using velq::test::libraryMeta;

// Ids are taken only from sealed segments in ascending order: segments of three and two pages give
// 0 to 4, and page id 5, still writable, is left out.
TEST(AllDocIds, AscendingAcrossSegmentsAndOnlySealedPages) {
  auto index = velq::test::makeQuietLibraryIndex();
  DocumentMeta meta = libraryMeta(1, "K");
  for (int i = 0; i < 3; ++i) addLibraryPage(*index, meta, i + 1, "a");
  index->sealAllForTest();
  for (int i = 0; i < 2; ++i) addLibraryPage(*index, meta, i + 4, "b");
  index->sealAllForTest();
  addLibraryPage(*index, meta, 6, "unsealed");

  // The two 42s show that quillmere_all_docids overwrites its output vector rather than adding to
  // it.
  std::vector<int32_t> ids = {42, 42};  // replaced, not appended to
  quillmere_all_docids(*index, ids);
  EXPECT_EQ(ids, (std::vector<int32_t>{0, 1, 2, 3, 4}));
}

// KEY1's pages across both attachments are sorted by page number; the two page-2 pages keep
// page-id order (two-two was added before one-two). KEY10 is left out because the match is on the
// exact key, so "KEY" and "" match nothing.
TEST(PagesByKey, PageOrderExactKeyAndEveryFileOfTheItem) {
  auto index = velq::test::makeQuietLibraryIndex();
  DocumentMeta first = libraryMeta(1, "KEY1");
  DocumentMeta second = libraryMeta(2, "KEY1");  // a second attachment of the item
  DocumentMeta longer = libraryMeta(3, "KEY10");
  addLibraryPage(*index, first, 3, "one-three");
  addLibraryPage(*index, longer, 1, "other item");
  addLibraryPage(*index, first, 1, "one-one");
  addLibraryPage(*index, second, 2, "two-two");
  addLibraryPage(*index, first, 2, "one-two");
  index->sealAllForTest();

  EXPECT_EQ(velq::dump_json(quillmere_pages_by_key_on(*index, "KEY1")),
            R"([{"pageNo":1,"text":"one-one"},{"pageNo":2,"text":"two-two"},{"pageNo":2,"text":"one-two"},)"
            R"({"pageNo":3,"text":"one-three"}])");
  EXPECT_EQ(quillmere_pages_by_key_on(*index, "KEY"), json::array());
  EXPECT_EQ(quillmere_pages_by_key_on(*index, ""), json::array());
}

// SPLIT's pages lie in three sealed segments and must all be returned in page order; its metadata
// record comes before OTHER's because SPLIT holds page id 0.
TEST(PagesByKey, AFileSplitAcrossSegmentsIsReadWhole) {
  auto index = velq::test::makeQuietLibraryIndex();
  DocumentMeta meta = libraryMeta(1, "SPLIT");
  DocumentMeta other = libraryMeta(2, "OTHER");
  addLibraryPage(*index, meta, 1, "p1");
  addLibraryPage(*index, other, 1, "o1");
  index->sealAllForTest();
  addLibraryPage(*index, meta, 2, "p2");
  index->sealAllForTest();
  addLibraryPage(*index, meta, 3, "p3");
  index->sealAllForTest();
  auto check = [&] {
    EXPECT_EQ(velq::dump_json(quillmere_pages_by_key_on(*index, "SPLIT")),
              R"([{"pageNo":1,"text":"p1"},{"pageNo":2,"text":"p2"},{"pageNo":3,"text":"p3"}])");
    json records = quillmere_collect_metas_on(*index);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["key"], "SPLIT");
    EXPECT_EQ(records[1]["key"], "OTHER");
  };
  // Confirms the file really is split across segments before check() runs.
  ASSERT_EQ(index->sealedSegmentCountForTest(), 3u);
  check();
}

// The document with an empty key yields no record. KEY1's record comes from its lowest page id
// (first's page 1, id 1, ahead of second's id 2), so it carries every field of first and not the
// title "Other attachment"; id and fileHash do not appear in the record.
TEST(CollectMetas, OneRecordPerKeyFromItsLowestPageWithEveryField) {
  auto index = velq::test::makeQuietLibraryIndex();
  DocumentMeta first = libraryMeta(1, "KEY1");
  first.creators = {"Ada Lovelace", "Bob"};
  first.keywords = {"k"};
  first.tags = {"t1"};
  first.notes = {"n"};
  first.collections = {"c"};
  first.abstract = "abs";
  first.annotation = "ann";
  first.publishTime = "1999-01-02";
  first.publisher = "pub";
  first.references = "refs";
  first.fileName = "a.pdf";
  first.totalPages = 12;
  DocumentMeta second = libraryMeta(2, "KEY1");
  second.title = "Other attachment";
  DocumentMeta nameless = libraryMeta(3, "");
  DocumentMeta other = libraryMeta(4, "KEY2");

  addLibraryPage(*index, nameless, 1, "x");
  addLibraryPage(*index, first, 1, "x");
  addLibraryPage(*index, second, 1, "x");
  addLibraryPage(*index, other, 1, "x");
  addLibraryPage(*index, first, 2, "x");
  index->sealAllForTest();

  json records = quillmere_collect_metas_on(*index);
  ASSERT_EQ(records.size(), 2u) << records.dump();
  EXPECT_EQ(velq::dump_json(records[0]),
            R"({"abstract":"abs","annotation":"ann","collections":["c"],"creators":["Ada Lovelace","Bob"],)"
            R"("fileName":"a.pdf","key":"KEY1","keywords":["k"],"notes":["n"],"publishTime":"1999-01-02",)"
            R"("publisher":"pub","references":"refs","tags":["t1"],"title":"Title of KEY1","totalPages":12})");
  EXPECT_EQ(records[1]["key"], "KEY2");
}

// Read through the "obsidian" source, no-break spaces in tags and collections turn back into plain
// spaces while the title keeps its own; from "mydocs-private" the tags stay exactly as stored.
TEST(CollectMetas, VaultArraysGetTheirSpacesBackAndLibraryArraysStayAsStored) {
  const std::string nbsp = "\xC2\xA0";
  auto fill = [&](InvertedIndex& index) {
    DocumentMeta meta = libraryMeta(1, "note.md");
    meta.tags = {"machine" + nbsp + "learning", "plain"};
    meta.collections = {"My" + nbsp + "Folder"};
    meta.title = "Keeps" + nbsp + "its own";
    addLibraryPage(index, meta, 1, "x");
    index.sealAllForTest();
  };
  std::shared_ptr<InvertedIndex> vault = velq::test::makeQuietLibraryIndex();
  fill(*vault);
  velq::set_vault_index_provider([vault] { return vault; });
  json records = quillmere_collect_metas_source("obsidian");
  // Clearing the provider leaves later tests with no vault index.
  velq::set_vault_index_provider({});
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["tags"], json({"machine learning", "plain"}));
  EXPECT_EQ(records[0]["collections"], json({"My Folder"}));
  EXPECT_EQ(records[0]["title"], "Keeps" + nbsp + "its own");

  // Fills the process-wide private index, whose pages remain for the rest of the process.
  fill(mydocs_private_text_index());
  json library = quillmere_collect_metas_source("mydocs-private");
  ASSERT_EQ(library.size(), 1u);
  EXPECT_EQ(library[0]["tags"][0], "machine" + nbsp + "learning");
  EXPECT_EQ(quillmere_pages_by_key_source("mydocs-private", "note.md").size(), 1u);
  // The true flag selects the private index, the same one "mydocs-private" names.
  EXPECT_EQ(quillmere_pages_by_key("note.md", true).size(), 1u);
}

// With no provider, "obsidian" has no index and answers empty arrays; "zotero" and any
// "zotero-group:N" map to the library index, "mydocs-private" to the private one.
TEST(SourceIndex, VaultWithoutIndexAnswersEmpty) {
  velq::set_vault_index_provider({});
  EXPECT_EQ(velq::index_for_source("obsidian"), nullptr);
  EXPECT_EQ(quillmere_collect_metas_source("obsidian"), json::array());
  EXPECT_EQ(quillmere_pages_by_key_source("obsidian", "any"), json::array());
  EXPECT_EQ(velq::index_for_source("zotero").get(), &mydocs_text_index());
  EXPECT_EQ(velq::index_for_source("zotero-group:5").get(), &mydocs_text_index());
  EXPECT_EQ(velq::index_for_source("mydocs-private").get(), &mydocs_private_text_index());
}

}  // namespace
