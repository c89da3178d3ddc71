/*
 * Tests the corpus cache round trip. A CorpusWriter takes whole files with their metadata and
 * pages, and the cache file appears only after commit. A CorpusReader then streams pages one at a
 * time, each with a running index, a 1-based page number and a pointer to its file's metadata, and
 * stops at a page limit given at construction. The summary reader and the reader constructor are
 * also tried on a file that is not a cache and on a missing one.
 */
#include "bench/compare/corpus_cache.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace velq::bench {
namespace {

class CorpusCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps this directory apart from other test processes running at the same
    // time; TearDown removes it whole.
    dir_ = std::filesystem::temp_directory_path() / ("velq_corpus_cache_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

// Every file gets two creators, which the limited read below checks on each page it returns.
CorpusFile file(const std::string& key, std::vector<std::string> pages) {
  CorpusFile f;
  f.meta = {key, "Title " + key, "abstract", "pkg:" + key, {"Ada Abbott", "Lars Chen"}, {"kernel", "mm"}};
  f.pages = std::move(pages);
  return f;
}

TEST_F(CorpusCacheTest, StreamsPagesInOrderWithTheirFilesAndStopsAtTheLimit) {
  auto path = dir_ / "corpus.bin";
  CorpusWriter writer(path, {{"pages", 5}});
  writer.add(file("AAAA0001", {"p one", "p two", "p three"}));
  writer.add(file("BBBB0002", {"q one", "q two \xE6\x97\xA5"}));
  // Before commit the target path must not exist, so a reader never opens a half-written cache.
  EXPECT_FALSE(std::filesystem::exists(path)) << "visible only once complete";
  writer.commit();

  CorpusReader all(path, 100);
  EXPECT_EQ(all.summary().value("pages", 0), 5);
  std::vector<std::string> seen;
  while (auto page = all.next())
    seen.push_back(std::to_string(page->index) + "/" + std::to_string(page->pageNo) + "/" + page->meta->key + "/" +
                   std::string(page->text));
  EXPECT_EQ(seen, (std::vector<std::string>{"0/1/AAAA0001/p one", "1/2/AAAA0001/p two", "2/3/AAAA0001/p three",
                                            "3/1/BBBB0002/q one", "4/2/BBBB0002/q two \xE6\x97\xA5"}));

  // A limit of 4 ends inside the second file: the three pages of AAAA0001 plus the first of
  // BBBB0002.
  CorpusReader prefix(path, 4);
  int count = 0;
  while (auto page = prefix.next()) {
    ++count;
    EXPECT_EQ(page->meta->creators.size(), 2u);
  }
  EXPECT_EQ(count, 4);
}

TEST_F(CorpusCacheTest, ForeignOrMissingFilesAreNotCaches) {
  auto path = dir_ / "other.bin";
  { std::ofstream(path) << "not a corpus at all"; }
  // A foreign file and a missing one both give an empty summary rather than an exception; only the
  // reader constructor throws.
  EXPECT_FALSE(readCorpusSummary(path));
  EXPECT_FALSE(readCorpusSummary(dir_ / "missing.bin"));
  EXPECT_THROW(CorpusReader(path, 10), std::runtime_error);
}

}  // namespace
}  // namespace velq::bench
