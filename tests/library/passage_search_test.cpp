// Passage search: window geometry, query words, density, the rank weight
// and its decay, the ordering of candidates, the key filter, and the ranking
// read deeper for keys that share terms with many others.

#include "library/passage_search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library/source_index.h"
#include "library_test_index.h"
#include "textindex/global_indexes.h"

namespace {

using nlohmann::json;
using velq::TextWindow;
using velq::test::addLibraryPage;
using velq::test::libraryMeta;

std::vector<std::pair<size_t, size_t>> windowsOf(const std::string& text) {
  std::vector<std::pair<size_t, size_t>> out;
  for (const TextWindow& w : velq::passage_windows(text)) out.emplace_back(w.start, w.length);
  return out;
}

TEST(PassageWindows, GeometryByTextLength) {
  using W = std::vector<std::pair<size_t, size_t>>;
  EXPECT_EQ(windowsOf(std::string(1600, 'a')), (W{{0, 1600}}));
  EXPECT_EQ(windowsOf(std::string(1601, 'a')), (W{{0, 1200}, {900, 701}}));
  EXPECT_EQ(windowsOf(std::string(2000, 'a')), (W{{0, 1200}, {900, 1100}, {1800, 200}}));
  EXPECT_EQ(windowsOf(""), (W{{0, 0}}));
}

TEST(PassageWindows, EdgesNeverSplitACharacter) {
  // "é" (2 bytes) at 899..900 and at 1199..1200: the second window starts
  // after the first one, the first window ends before the second one.
  std::string text(2000, 'a');
  text.replace(899, 2, "\xC3\xA9");
  text.replace(1199, 2, "\xC3\xA9");
  using W = std::vector<std::pair<size_t, size_t>>;
  EXPECT_EQ(windowsOf(text), (W{{0, 1199}, {901, 1099}, {1800, 200}}));
}

TEST(PassageQueryWords, DistinctLowerCaseAsciiWordsInOrder) {
  EXPECT_EQ(velq::passage_query_words("Neural network, NEURAL nets-2 \xC3\xA9t\xC3\xA9"),
            (std::vector<std::string>{"neural", "network", "nets", "2", "t"}));
  EXPECT_TRUE(velq::passage_query_words(" ,; ").empty());
  std::string many;
  for (int i = 0; i < 3000; ++i) many += "w" + std::to_string(i) + " w0 ";
  const auto words = velq::passage_query_words(many);
  ASSERT_EQ(words.size(), velq::kMaxPassageQueryWords);
  EXPECT_EQ(words.back(), "w1023");
}

TEST(PassageDensity, CountsOccurrencesInsideLongerWordsWithoutOverlap) {
  const std::vector<std::string> words = {"neural", "network"};
  // "neural" twice (once inside "neuralnet"), "network" twice (once inside
  // "networks"): 4 hits over 40 bytes.
  const std::string window = "Neuralnet and NETWORKS: neural network!!";
  ASSERT_EQ(window.size(), 40u);
  EXPECT_DOUBLE_EQ(velq::window_density(window, words), 4.0 / 1.04);
  EXPECT_DOUBLE_EQ(velq::window_density("aaaa", {"aa"}), 2.0 / 1.004);
  EXPECT_DOUBLE_EQ(velq::window_density("aa", {"aaa", "a"}), 2.0 / 1.002);
}

class PassageIndex : public ::testing::Test {
 protected:
  int32_t add(const DocumentMeta& meta, int32_t page, const std::string& text) {
    return addLibraryPage(*index_, meta, page, text);
  }
  json passages(const std::string& key, const std::string& query, int32_t n) {
    return quillmere_search_passages_on(*index_, key, query, n);
  }
  std::unique_ptr<InvertedIndex> index_ = velq::test::makeQuietLibraryIndex();
};

TEST_F(PassageIndex, WeightFallsPerFoundPageEmptyPagesIncluded) {
  // The query is only in the title: the empty page, the shortest, ranks
  // first and gives no passage, yet the two after it weigh 0.7 and 0.49.
  DocumentMeta doc = libraryMeta(1, "DOCKEY1");
  doc.title = "alpha study";
  add(doc, 1, "beta");
  add(doc, 2, "");
  add(doc, 0, "gama");
  index_->sealAllForTest();
  json result = passages("DOCKEY1", "alpha", 3);
  ASSERT_EQ(result.size(), 2u) << result.dump();
  EXPECT_EQ(result[0], json({{"page", 1}, {"score", 0.7}, {"text", "beta"}}));
  EXPECT_EQ(result[1], json({{"page", nullptr}, {"score", 0.49}, {"text", "gama"}}));
}

TEST_F(PassageIndex, DenserLaterPageOutranksAnEarlierOne) {
  DocumentMeta doc = libraryMeta(1, "DOCKEY2");
  doc.title = "alpha";
  add(doc, 1, "filler words only");
  add(doc, 2, "neuralnet neuralnet neuralnet");
  index_->sealAllForTest();
  json result = passages("DOCKEY2", "alpha neural", 5);
  ASSERT_EQ(result.size(), 2u) << result.dump();
  EXPECT_EQ(result[0]["page"], 2);
  EXPECT_EQ(result[0]["score"], 0.7);  // the score stays the rank weight
  EXPECT_EQ(result[1]["page"], 1);
}

TEST_F(PassageIndex, NCapsThePassagesAndDefaultsToTen) {
  DocumentMeta doc = libraryMeta(1, "DOCKEY3");
  for (int page = 1; page <= 12; ++page) add(doc, page, "alpha page " + std::to_string(page));
  index_->sealAllForTest();
  EXPECT_EQ(passages("DOCKEY3", "alpha", 3).size(), 3u);
  EXPECT_EQ(passages("DOCKEY3", "alpha", 0).size(), 10u);
  EXPECT_EQ(passages("DOCKEY3", "alpha", -4).size(), 10u);
  EXPECT_TRUE(passages("NOSUCHKEY", "alpha", 3).empty());
  EXPECT_TRUE(passages("DOCKEY3", "", 3).empty());
}

TEST_F(PassageIndex, OtherDocumentsNeverGivePassages) {
  DocumentMeta mine = libraryMeta(1, "MINE");
  DocumentMeta other = libraryMeta(2, "MINE OTHER");  // shares the term "mine"
  add(mine, 1, "nothing relevant");
  add(other, 1, "alpha alpha alpha");
  index_->sealAllForTest();
  EXPECT_TRUE(passages("MINE", "alpha", 3).empty());
  json theirs = passages("MINE OTHER", "alpha", 3);
  ASSERT_EQ(theirs.size(), 1u);
}

TEST_F(PassageIndex, KeyThatSharesATermWithManyOthersIsStillFound) {
  // Forty notes whose keys share "notes" and "md" with the wanted one and
  // that rank above it: the first 4 x n ranked pages hold none of its pages.
  for (int i = 0; i < 40; ++i) {
    DocumentMeta note = libraryMeta(100 + i, "notes/other" + std::to_string(i) + ".md");
    add(note, 1, "alpha alpha alpha alpha");
  }
  DocumentMeta wanted = libraryMeta(1, "notes/wanted.md");
  add(wanted, 1, "one alpha in a longer text about other things entirely");
  index_->sealAllForTest();
  json result = passages("notes/wanted.md", "alpha", 1);
  ASSERT_EQ(result.size(), 1u) << result.dump();
  EXPECT_EQ(result[0]["text"], "one alpha in a longer text about other things entirely");
  EXPECT_EQ(result[0]["score"], 1.0);
}

TEST(PassageSources, SourceNamesChooseTheIndex) {
  auto vault = std::shared_ptr<InvertedIndex>(velq::test::makeQuietLibraryIndex());
  addLibraryPage(*vault, libraryMeta(1, "vault-note.md"), 1, "alpha in the vault");
  vault->sealAllForTest();
  EXPECT_TRUE(quillmere_search_passages_source("obsidian", "vault-note.md", "alpha", 3).empty());  // no vault yet
  velq::set_vault_index_provider([vault] { return vault; });
  EXPECT_EQ(quillmere_search_passages_source("obsidian", "vault-note.md", "alpha", 3).size(), 1u);
  velq::set_vault_index_provider({});

  addLibraryPage(mydocs_private_text_index(), libraryMeta(1, "PRIVKEY9"), 1, "alpha private");
  mydocs_private_text_index().sealAllForTest();
  EXPECT_EQ(quillmere_search_passages_source("mydocs-private", "PRIVKEY9", "alpha", 3).size(), 1u);
  EXPECT_EQ(quillmere_search_passages("PRIVKEY9", "alpha", 3, true).size(), 1u);
  EXPECT_TRUE(quillmere_search_passages_source("zotero", "PRIVKEY9", "alpha", 3).empty());
}

}  // namespace
