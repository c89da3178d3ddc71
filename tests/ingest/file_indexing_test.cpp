/*
 * Checks that indexing a file under a key adds it only once: the first call draws one metadata id
 * and raises the file count, a second call with the same key is refused without drawing an id, and
 * the stored pages keep their page numbers, text and shared metadata.
 */
#include "ingest/file_indexing.h"

#include <gtest/gtest.h>

#include "indexed_pages.h"
#include "textindex/global_indexes.h"
#include "textindex/metadata_ids.h"

namespace {

using velq::test::pages_with_file_key;

// Every indexer goes through this: a file is added once, and only a new file
// uses up a metadata id.
TEST(IndexFile, AddsANewFileOnceUnderOneFreshId) {
  InvertedIndex& index = mydocs_text_index();
  const std::string key = "index-file-test-7a1";
  DocumentMeta meta;
  meta.key = "ITEMKEY9";
  meta.title = "T";
  // The id counter and file count are global, so the test checks differences from these readings
  // rather than fixed values.
  const int32_t idBefore = global_docid.load();
  const int filesBefore = get_total_docs();
  ASSERT_TRUE(velq::index_file(index, key, meta, {{2, "second"}, {5, "fifth"}}));
  EXPECT_EQ(global_docid.load(), idBefore + 1);
  EXPECT_EQ(get_total_docs(), filesBefore + 1);
  EXPECT_TRUE(velq::file_indexed(index, key));

  EXPECT_FALSE(velq::index_file(index, key, meta, {{1, "again"}}));
  EXPECT_EQ(global_docid.load(), idBefore + 1) << "a known file draws no id";
  EXPECT_EQ(get_total_docs(), filesBefore + 1);

  auto pages = pages_with_file_key(index, key);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].pageNumber, 2);
  EXPECT_EQ(pages[0].text, "second");
  EXPECT_EQ(pages[1].pageNumber, 5);
  // The new file took the id read before the call, the file key is kept as fileHash, and meta.key
  // keeps the item key.
  EXPECT_EQ(pages[0].meta->id, idBefore);
  EXPECT_EQ(pages[0].meta->fileHash, key);
  EXPECT_EQ(pages[0].meta->key, "ITEMKEY9");
}

}  // namespace
