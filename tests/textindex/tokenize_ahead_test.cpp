// The helper that prepares a file's pages ahead of the appending thread:
// every page is taken once, in order, with what was prepared from it; a
// failure on either side ends the run with that failure and leaves the
// helper ready for the next run; a file's pages added together give the
// index that adding them one by one gives.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <chrono>
#include <thread>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "index_test_util.h"
#include "support/temp_dir.h"
#include "textindex/index_format.h"
#include "textindex/inverted_index.h"
#include "textindex/tokenize_ahead.h"

namespace {

namespace fmt = velq::index_format;
using velq::PreparedPage;
using velq::TokenizeAhead;
using velq::test::TempDir;

// pageNumber -1 makes prepare throw.
void prepareNumber(const Document& page, const DocumentMeta& meta, PreparedPage& out) {
  if (page.pageNumber < 0) throw std::runtime_error("cannot prepare");
  out.length = static_cast<uint64_t>(page.pageNumber) * 1000 + static_cast<uint64_t>(meta.id);
  out.stored = Document{};
  out.stored.text = page.text;
}

std::vector<Document> numberedPages(size_t count) {
  std::vector<Document> pages(count);
  for (size_t i = 0; i < count; ++i) {
    pages[i].pageNumber = static_cast<int32_t>(i);
    pages[i].text = "page " + std::to_string(i);
  }
  return pages;
}

TEST(TokenizeAhead, EveryPageIsTakenOnceInOrderWithWhatWasPreparedFromIt) {
  TokenizeAhead ahead(&prepareNumber);
  std::mt19937 rng(5);
  DocumentMeta meta;
  for (int run = 0; run < 200; ++run) {
    SCOPED_TRACE(run);
    meta.id = run;
    // Sizes around the number of slots, and now and then a slow taker.
    const std::vector<Document> pages = numberedPages(rng() % 12);
    std::vector<size_t> taken;
    ahead.run(pages, meta, [&](size_t index, PreparedPage& prepared) {
      taken.push_back(index);
      EXPECT_EQ(prepared.length, index * 1000 + static_cast<uint64_t>(run));
      EXPECT_EQ(prepared.stored.text, pages[index].text);
      if (rng() % 8 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    });
    std::vector<size_t> all(pages.size());
    for (size_t i = 0; i < all.size(); ++i) all[i] = i;
    EXPECT_EQ(taken, all);
  }
}

TEST(TokenizeAhead, AFailureEndsTheRunWithItAndTheNextRunWorks) {
  TokenizeAhead ahead(&prepareNumber);
  DocumentMeta meta;
  meta.id = 0;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    {
      // prepare fails on page 6: pages 0-5 were taken, none after.
      std::vector<Document> pages = numberedPages(10);
      pages[6].pageNumber = -1;
      std::vector<size_t> taken;
      EXPECT_THROW(ahead.run(pages, meta, [&](size_t index, PreparedPage&) { taken.push_back(index); }),
                   std::runtime_error);
      EXPECT_EQ(taken, (std::vector<size_t>{0, 1, 2, 3, 4, 5}));
    }
    {
      // take fails on page 2 while the helper may wait for a free slot.
      const std::vector<Document> pages = numberedPages(40);
      size_t calls = 0;
      EXPECT_THROW(ahead.run(pages, meta,
                             [&](size_t index, PreparedPage&) {
                               ++calls;
                               if (index == 2) throw std::logic_error("cannot take");
                             }),
                   std::logic_error);
      EXPECT_EQ(calls, 3u);
    }
    const std::vector<Document> pages = numberedPages(7);
    size_t calls = 0;
    ahead.run(pages, meta, [&](size_t, PreparedPage&) { ++calls; });
    EXPECT_EQ(calls, 7u);
  }
}

std::string fileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Files of 1 to 9 pages with metadata fields, the same each call.
std::vector<std::pair<DocumentMeta, std::vector<Document>>> sampleFiles() {
  std::vector<std::pair<DocumentMeta, std::vector<Document>>> files;
  int32_t page = 0;
  for (int32_t file = 0; file < 60; ++file) {
    DocumentMeta meta = velq::test::metaOf(file);
    meta.title = "title of file " + std::to_string(file % 7);
    meta.creators = {"Author " + std::to_string(file % 5), "Second Author"};
    meta.tags = {"tag" + std::to_string(file % 3)};
    std::vector<Document> pages(static_cast<size_t>(1 + file % 9));
    for (size_t i = 0; i < pages.size(); ++i) {
      pages[i].id = file;
      pages[i].pageNumber = static_cast<int32_t>(i) + 1;
      pages[i].text = velq::test::pageText(page) + " shared words " + std::to_string(page % 13);
      ++page;
    }
    files.emplace_back(std::move(meta), std::move(pages));
  }
  return files;
}

TEST(AddDocuments, GivesTheIndexThatAddingThePagesOneByOneGives) {
  TempDir dir;
  const auto files = sampleFiles();
  const std::string together = dir.str() + "/together";
  const std::string oneByOne = dir.str() + "/one-by-one";
  for (const std::string& folder : {together, oneByOne}) {
    InvertedIndex index(32768, 32768, 0, 200000);
    index.pauseMergeThreadForTest(true);
    index.load_index(folder);  // binds the new folder (false: nothing to load)
    for (const auto& [meta, pages] : files) {
      if (folder == together) {
        index.addDocuments(pages, meta);
      } else {
        for (const Document& page : pages) index.addDocument(page, meta);
      }
    }
    index.sealAllForTest(true);
    ASSERT_TRUE(index.write_index(folder));
    index.stop_background_threads();
  }
  // Same term ids, same segment files.
  EXPECT_EQ(fileBytes(fmt::termDictPath(together)), fileBytes(fmt::termDictPath(oneByOne)));
  size_t files_compared = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(oneByOne)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().filename().string();
    if (name == fmt::kLoadSummaryFile) continue;  // file stamps inside
    const auto relative = std::filesystem::relative(entry.path(), oneByOne);
    EXPECT_EQ(fileBytes(entry.path()), fileBytes(std::filesystem::path(together) / relative)) << relative;
    ++files_compared;
  }
  EXPECT_GE(files_compared, 5u);
}

}  // namespace
