/*
 * Tests that turn a storage item's text cache file, or its list of PDFs, into pages in the
 * process-wide text indexes. Each test writes files under a TempDir in the layout
 * storage/<key>/..., and may push item metadata first with getExtraDocsMeta. It then calls an
 * indexing entry point and reads the pages back by the file key "zotero:" + key. The entry point
 * counts only items that are new to the index it writes to. Because of that, later calls in a test
 * rely on the keys that earlier calls in the same test recorded, or failed to record.
 */
#include "ingest/storage_item.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "indexed_pages.h"
#include "ingest/item_metadata.h"
#include "support/temp_dir.h"
#include "textindex/global_indexes.h"

namespace {

using velq::test::has_file_key;
using velq::test::pages_with_file_key;
using velq::test::TempDir;
using velq::test::write_file;

// Builds dir/storage/<key>/.zotero-ft-cache, writes the text there and returns the path. This is
// the only layout that the rejection test below leaves indexable.
std::string cache_file(const TempDir& dir, const std::string& key, const std::string& text) {
  auto path = dir / "storage" / key / ".zotero-ft-cache";
  write_file(path, text);
  return path.string();
}

// The title is the first line that still has content after blanks (spaces, tabs, carriage returns)
// are trimmed from both ends; blanks inside the line stay. If no line has content, the title is
// the item key passed in. A long line is cut to at most 200 bytes, then moved back to the start of
// a character. Trace: with "x" in front, each two-byte character starts at an odd offset, so byte
// 200 is the second half of the character at 199, and the cut moves back to 199.
TEST(CacheFileTitle, FirstLineWithContentCutAtACharacterBoundary) {
  const std::string e_acute = "\xc3\xa9";
  std::string long_line;
  for (int i = 0; i < 150; ++i) long_line += e_acute;  // 300 bytes
  struct Case {
    const char* what;
    std::string text;
    std::string want;
  } cases[] = {
      {"first line", "Title here\nbody", "Title here"},
      {"blank lines first", "\n \t \r\n\r\n   Real title \t\r\nbody", "Real title"},
      {"inner spaces stay", "\tA  B\t C", "A  B\t C"},
      {"blank lines only", "\n  \n\t\r\n", "ITEMKEY0"},
      {"a carriage return alone is blank", "\r", "ITEMKEY0"},
      {"200 bytes, moved back to a whole character", long_line, long_line.substr(0, 200)},
      {"an odd byte budget cuts before the split character", "x" + long_line, ("x" + long_line).substr(0, 199)},
      {"no line feed at all", "Only line", "Only line"},
  };
  // The case name goes into the failure message, so a failing row can be told apart.
  for (const Case& c : cases) EXPECT_EQ(velq::cache_file_title(c.text, "ITEMKEY0"), c.want) << c.what;
}

// Metadata is pushed before indexing and merged into the page. The title does not come from that
// metadata ("T"); it comes from the cache file. A "notes" value of null becomes an empty list.
TEST(StorageItem, CacheFileBecomesOnePageWithPushedMetadata) {
  TempDir dir;
  getExtraDocsMeta(nlohmann::json::parse(R"([{"key":"STORAG01","title":"T","abstractNote":")" +
                                         std::string(150, 'a') +
                                         R"(","annotation":"ann","creators":["Ada"],"notes":null,"tags":["t1","t2"],
                                         "collections":["c"]}])"),
                   dir.str());
  // The first line is blank, so the title comes from the second line, trimmed to "The Cache
  // Title"; the page itself keeps the text untrimmed.
  std::string path = cache_file(dir, "STORAG01", "\n  The Cache Title  \nbody text storage-marker-1\n");
  // Measured relative to the current count, because earlier tests in the same pass have already
  // added documents.
  int before = get_total_docs();
  EXPECT_EQ(quillmere_index_storage_item("STORAG01", false, path), 1);
  EXPECT_EQ(get_total_docs(), before + 1);

  // Pages are found by "zotero:" followed by the storage key.
  auto pages = pages_with_file_key(mydocs_text_index(), "zotero:STORAG01");
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].text, "\n  The Cache Title  \nbody text storage-marker-1\n");
  EXPECT_EQ(pages[0].pageNumber, 1);
  const DocumentMeta& meta = *pages[0].meta;
  // This is the cache file's title, not the pushed "T".
  EXPECT_EQ(meta.title, "The Cache Title");
  EXPECT_EQ(meta.key, "STORAG01");
  EXPECT_EQ(meta.fileName, "STORAG01");
  EXPECT_EQ(meta.totalPages, 1);
  EXPECT_EQ(meta.abstract, std::string(150, 'a'));
  EXPECT_EQ(meta.annotation, "ann");
  EXPECT_EQ(meta.creators, std::vector<std::string>{"Ada"});
  EXPECT_TRUE(meta.notes.empty());
  EXPECT_EQ(meta.tags, (std::vector<std::string>{"t1", "t2"}));
  EXPECT_EQ(meta.collections, std::vector<std::string>{"c"});

  // Already indexed: nothing more, also when the cache file changed.
  write_file(path, "changed text");
  // The key is already recorded for this index, so the changed file is not read again and the
  // count stays at one page.
  EXPECT_EQ(quillmere_index_storage_item("STORAG01", false, path), 0);
  EXPECT_EQ(pages_with_file_key(mydocs_text_index(), "zotero:STORAG01").size(), 1u);
  // The private index keeps its own keys.
  EXPECT_EQ(quillmere_index_storage_item("STORAG01", true, path), 1);
  // The private index has not seen this key yet, so it reads the file as it is now.
  EXPECT_EQ(pages_with_file_key(mydocs_private_text_index(), "zotero:STORAG01")[0].text, "changed text");
}

// Only a non-empty file named exactly .zotero-ft-cache inside storage/<key> is indexed. These rows
// cover PDFs in either letter case, another file name that ends in the same suffix, an empty cache
// file, and two cache paths that do not exist.
TEST(StorageItem, RowsThatAreNotReadableCacheFilesAddNothingAndStayUnrecorded) {
  TempDir dir;
  write_file(dir / "storage" / "STORAG02" / "paper.pdf", "%PDF-1.4 binary");
  write_file(dir / "storage" / "STORAG03" / "Paper.PDF", "%PDF-1.4 binary");
  write_file(dir / "storage" / "STORAG05" / "notes.zotero-ft-cache", "text");
  std::string empty = cache_file(dir, "STORAG04", "");
  struct Case {
    const char* key;
    std::string path;
  } cases[] = {
      {"STORAG02", (dir / "storage" / "STORAG02" / "paper.pdf").string()},
      {"STORAG03", (dir / "storage" / "STORAG03" / "Paper.PDF").string()},
      {"STORAG05", (dir / "storage" / "STORAG05" / "notes.zotero-ft-cache").string()},
      {"STORAG04", empty},
      {"STORAG06", (dir / "storage" / "STORAG06" / ".zotero-ft-cache").string()},  // missing
      {"STORAG07", dir.str() + "/storage/.zotero-ft-cache"},                        // missing
  };
  // Each row must return 0 and must leave no page under its key.
  for (const Case& c : cases) {
    EXPECT_EQ(quillmere_index_storage_item(c.key, false, c.path), 0) << c.path;
    EXPECT_FALSE(has_file_key(mydocs_text_index(), std::string("zotero:") + c.key)) << c.path;
  }
  // The empty cache file is indexed once it has text.
  write_file(empty, "Late text");
  // The earlier failed call recorded nothing, so the same key now counts as new.
  EXPECT_EQ(quillmere_index_storage_item("STORAG04", false, empty), 1);
}

}  // namespace

namespace {

// Collects the page numbers in the order the index returns the pages.
std::vector<int32_t> page_numbers(const std::vector<velq::test::IndexedPage>& pages) {
  std::vector<int32_t> out;
  for (const auto& page : pages) out.push_back(page.pageNumber);
  return out;
}

// Each later PDF counts on from the page counts of the ones before, not from
// their last kept page: a references cut at the end of one PDF leaves a gap.
TEST(StorageItem, ItemPdfsNumberOnFromThePageCountsBeforeThem) {
  using velq::ItemPdf;
  // Traces. NUMBERS1: the first PDF counts 6, so the second PDF's pages 1 and 3 become 7 and 9,
  // and the total is 6 + 3 = 9. NUMBERS2: b.pdf adds 0, so c.pdf starts after 2 and its page 2
  // becomes 4. NUMBERS3: a count of 0 is below the last page 5, so 5 is used and b.pdf's page 1
  // becomes 6.
  struct Case {
    const char* key;
    std::vector<ItemPdf> pdfs;
    std::vector<int32_t> numbers;
    int32_t totalPages;
  } cases[] = {
      {"NUMBERS1",
       {{"1-first.pdf", "", {{1, "a"}, {2, "b"}, {3, "c"}, {4, "d"}}, 6}, {"2-second.pdf", "", {{1, "e"}, {3, "f"}}, 3}},
       {1, 2, 3, 4, 7, 9},
       9},
      {"NUMBERS2",  // a PDF without pages adds nothing, not even its count
       {{"a.pdf", "", {{1, "a"}}, 2}, {"b.pdf", "", {}, 0}, {"c.pdf", "", {{2, "c"}}, 2}},
       {1, 4},
       4},
      {"NUMBERS3",  // a count below the last page (unknown: 0) counts to that page
       {{"a.pdf", "", {{1, "a"}, {5, "b"}}, 0}, {"b.pdf", "", {{1, "c"}}, 1}},
       {1, 5, 6},
       6},
  };
  for (auto& c : cases) {
    // The case is taken by non-const reference because its PDFs are moved into the call; each key
    // is indexed once.
    ASSERT_EQ(velq::index_storage_item_pdfs(c.key, false, std::move(c.pdfs)), velq::FileOutcome::kIndexed) << c.key;
    auto pages = pages_with_file_key(mydocs_text_index(), std::string("zotero:") + c.key);
    EXPECT_EQ(page_numbers(pages), c.numbers) << c.key;
    ASSERT_FALSE(pages.empty());
    // totalPages is the sum of the counts used for each PDF, as traced above.
    EXPECT_EQ(pages[0].meta->totalPages, c.totalPages) << c.key;
  }
}

}  // namespace
