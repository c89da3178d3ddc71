/*
 * Checks the corpus variation helpers. varyText must give the same output for the same cycle and a
 * different one for another cycle, while leaving multi-byte text, words glued to it and short
 * words untouched. varyFile must keep the page count and tags but give a new eight-character key.
 */
#include "bench/compare/corpus_variation.h"

#include <gtest/gtest.h>

namespace velq::bench {
namespace {

TEST(VaryText, IsDeterministicPerCycleAndLeavesNonAsciiAndShortWordsAlone) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += "kernel memory 日本語 caf\xC3\xA9s of a process x" + std::to_string(i) + "\n";
  std::string one = varyText(text, 1);
  EXPECT_EQ(one, varyText(text, 1));
  EXPECT_NE(one, varyText(text, 2));
  EXPECT_NE(one, text);
  // Glued to a multi-byte character, short or non-ASCII: never changed.
  for (const char* kept : {"日本語", "caf\xC3\xA9s", " of a "}) {
    std::size_t count = 0;
    // The search resumes one byte past each hit, and each of the 200 lines holds each kept piece
    // once, so exactly 200 hits means none was altered.
    for (std::size_t at = one.find(kept); at != std::string::npos; at = one.find(kept, at + 1)) ++count;
    EXPECT_EQ(count, 200u) << kept;
  }
}

TEST(VaryFile, KeepsPageCountAndTagsAndGivesANewKey) {
  CorpusFile file;
  file.meta = {"KEY00001", "Memory management", "abstract words", "pkg:path", {"Ada Abbott"}, {"kernel"}};
  file.pages = {"first page text", "second page text"};
  Rng rng(1);
  CorpusFile copy = varyFile(file, 1, rng);
  EXPECT_EQ(copy.pages.size(), 2u);
  EXPECT_EQ(copy.meta.tags, file.meta.tags);
  EXPECT_NE(copy.meta.key, file.meta.key);
  EXPECT_EQ(copy.meta.key.size(), 8u);
}

}  // namespace
}  // namespace velq::bench
