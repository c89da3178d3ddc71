// Searcher: operators and the fallback on a small table of pages, NOT inside
// groups, field filters, BM25 values worked out by hand, the proximity bonus,
// result order and topK, merged postings across segments, searches beside a
// writer, and oversized queries.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "search_test_pages.h"
#include "textindex/posting_column.h"
#include "textindex/ranking.h"
#include "textindex/searcher.h"

namespace {

using velq::test::addSealed;
using velq::test::addTestPage;
using velq::test::makeQuietIndex;
using velq::test::sortedIds;
using velq::test::TestPage;

// -1 as topK returns every match; TopKEdgeValues shows that any negative value does the same.
constexpr int32_t kAll = -1;

// The BM25 term score straight from the formula, for expectations.
double bm25(double tf, double df, double length, double pages, double averageLength, double weight = 1.0) {
  const double k1 = 1.5;
  const double b = 0.75;
  const double idf = std::log(1.0 + (pages - df + 0.5) / (df + 0.5));
  // Worked example: tf 1, df 2, length 2, 2 pages, average 3 gives idf ln 1.2 = 0.182 and norm
  // (0.5 + 0.25) x 1.5 = 1.125, so the score is 2.5 x 0.182 / 2.125 = 0.215.
  return ((k1 + 1) * tf * idf) / ((length / averageLength * b + (1 - b)) * k1 + tf) * weight;
}

std::map<int32_t, double> scoresOf(const std::vector<SearchResult>& results) {
  std::map<int32_t, double> scores;
  // Keyed by page id, so checks do not depend on rank order.
  for (const SearchResult& result : results) scores[result.pageId] = result.score;
  return scores;
}

// Five pages over four words; page ids are 0 .. 4 in this order.
class SmallTable : public ::testing::Test {
 protected:
  void SetUp() override {
    // One sealed segment: apple is on pages 0, 1, 4, banana on 0, 2, 4, cherry on 1, 2, 4, and
    // date on 3.
    addSealed(*index_, {{"apple banana"}, {"apple cherry"}, {"banana cherry"}, {"date"}, {"apple banana cherry"}});
  }

  // Sorted, because search returns pages in rank order.
  std::vector<int32_t> matches(const std::string& query, double minShouldMatch = 0.0) {
    return sortedIds(searcher_.search(query, kAll, minShouldMatch));
  }

  std::unique_ptr<InvertedIndex> index_ = makeQuietIndex();
  Searcher searcher_{*index_};
};

TEST_F(SmallTable, EachOperatorMatchesItsPages) {
  struct Case {
    const char* query;
    double minShouldMatch;
    std::vector<int32_t> pages;
  };
  // The expectations group operators from the right: apple AND banana OR date is apple AND (banana
  // OR date), giving {0, 4}, and date OR apple AND cherry is date OR (apple AND cherry), giving
  // {1, 3, 4}. NOT binds only the next word. For "apple banana date" at 0.6, ceil(1.8) = 2 words
  // are needed, giving {0, 4}; at 0.7 all 3 are needed, which finds nothing.
  const Case cases[] = {
      {"apple", 0.5, {0, 1, 4}},
      {"apple AND banana", 0.5, {0, 4}},
      {"apple OR date", 0.5, {0, 1, 3, 4}},
      {"apple AND banana OR date", 0.5, {0, 4}},
      {"date OR apple AND cherry", 0.5, {1, 3, 4}},
      {"NOT apple", 0.5, {2, 3}},
      {"apple AND NOT banana", 0.5, {1}},
      {"NOT banana AND apple", 0.5, {1}},
      {"apple OR NOT banana", 0.5, {0, 1, 3, 4}},
      {"apple banana cherry", 0.0, {0, 1, 2, 4}},
      {"apple banana cherry", 0.5, {0, 1, 2, 4}},
      {"apple banana cherry", 1.0, {4}},
      {"apple banana date", 0.6, {0, 4}},
      {"apple banana date", 0.7, {0, 1, 2, 3, 4}},  // 3 of 3 finds nothing: any one
      {"text:apple", 0.5, {0, 1, 4}},
      {"title:apple", 0.5, {}},
      {"Text:apple", 0.5, {}},
      {"unknown", 0.5, {}},
      {"the of", 0.5, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(matches(c.query, c.minShouldMatch), c.pages) << "query: " << c.query;
    // matchAll must give the same set, already in ascending order.
    EXPECT_EQ(searcher_.matchAll(c.query, c.minShouldMatch), c.pages) << "query: " << c.query;
  }
}

TEST_F(SmallTable, AGroupThatMatchesNothingIsReadAgainWithAnyOneTermEnough) {
  // No page holds both words: the second reading asks for either.
  EXPECT_EQ(matches("apple date", 1.0), (std::vector<int32_t>{0, 1, 3, 4}));
  // The hyphen splits the text into the same two-word group.
  EXPECT_EQ(matches("apple-date", 1.0), (std::vector<int32_t>{0, 1, 3, 4}));
  // Explicit operators have no threshold to relax.
  EXPECT_TRUE(matches("apple AND date", 1.0).empty());
}

TEST_F(SmallTable, NegatedChildrenOfAGroupExcludeAndDoNotCount) {
  // Whatever the threshold, a page holding the negated word never comes back.
  for (double m : {0.0, 0.5, 1.0}) {
    // Only apple (and cherry) count toward the threshold, so at m = 1 page 1 still qualifies,
    // while page 4 is excluded for holding banana.
    EXPECT_EQ(matches("apple NOT banana", m), std::vector<int32_t>{1}) << m;
    EXPECT_EQ(matches("apple cherry NOT banana", m), std::vector<int32_t>{1}) << m;
  }
  // Two positive children at 1.0 need both, whatever the negated ones.
  EXPECT_EQ(matches("apple banana NOT date", 1.0), (std::vector<int32_t>{0, 4}));
  // Page 4 holds apple and banana but also cherry, so only page 0 remains.
  EXPECT_EQ(matches("apple banana NOT cherry", 1.0), std::vector<int32_t>{0});
  // Negated children only: every page without any of them.
  EXPECT_EQ(matches("NOT apple NOT date"), std::vector<int32_t>{2});
  EXPECT_EQ(matches("NOT apple NOT banana NOT cherry NOT date"), std::vector<int32_t>{});
}

TEST_F(SmallTable, PagesFoundOnlyByNegationScoreZeroInPageOrder) {
  // Pages 2 and 3 match only by lacking apple. With no scoring term they both score 0 and tie, so
  // page id decides the order.
  const std::vector<SearchResult> results = searcher_.searchScored("NOT apple", kAll, 0.5);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].pageId, 2);
  EXPECT_EQ(results[1].pageId, 3);
  EXPECT_EQ(results[0].score, 0.0);
  EXPECT_EQ(results[1].score, 0.0);
}

TEST(Searcher, Bm25ValuesOfTwoPages) {
  auto index = makeQuietIndex();
  // Page 0: 2 tokens; page 1: 4 tokens; average 3.
  addSealed(*index, {{"apple banana"}, {"apple cherry cherry date"}});
  Searcher searcher(*index);

  std::map<int32_t, double> scores = scoresOf(searcher.searchScored("apple", kAll, 0.5));
  EXPECT_NEAR(scores.at(0), bm25(1, 2, 2, 2, 3), 1e-6);
  EXPECT_NEAR(scores.at(1), bm25(1, 2, 4, 2, 3), 1e-6);
  EXPECT_GT(scores.at(0), scores.at(1)) << "the shorter page ranks first";
  // df = N still gives a small positive idf.
  EXPECT_NEAR(scores.at(0), 2.5 * std::log(1.0 + 0.5 / 2.5) / ((2.0 / 3 * 0.75 + 0.25) * 1.5 + 1), 1e-6);

  // Page 1 holds cherry twice, one and two tokens after apple: bonus 1 + 1/2.
  scores = scoresOf(searcher.searchScored("apple cherry", kAll, 0.0));
  // At m 0 either word is enough, so page 0 matches on apple alone and gets no bonus.
  EXPECT_NEAR(scores.at(0), bm25(1, 2, 2, 2, 3), 1e-6);
  // On page 1, cherry has tf 2 and df 1. Apple at 0 and cherry at 1 and 2 give 1 + 1/2, which is
  // then halved.
  EXPECT_NEAR(scores.at(1), bm25(1, 2, 4, 2, 3) + bm25(2, 1, 4, 2, 3) + 0.5 * (1.0 + 0.5), 1e-6);
}

TEST(Searcher, FieldWeightsAndTheFieldOfTheLastOccurrence) {
  auto index = makeQuietIndex();
  // Page 0: text 2 tokens + title 1; page 1: text 2 tokens. Average 2.5.
  addSealed(*index, {{"apple banana", "apple"}, {"cherry date"}});
  Searcher searcher(*index);

  // Title weight is 4, and tf is 1 because the text occurrence is not in the title field.
  EXPECT_NEAR(searcher.searchScored("title:apple", kAll, 0.5).at(0).score, bm25(1, 1, 3, 2, 2.5, 4.0), 1e-6);
  // Unfielded, the term counts in every field (tf 2) with weight 1.
  EXPECT_NEAR(searcher.searchScored("apple", kAll, 0.5).at(0).score, bm25(2, 1, 3, 2, 2.5), 1e-6);
  // Both forms name one scoring term, with the field of the later one.
  EXPECT_NEAR(searcher.searchScored("title:apple apple", kAll, 0.5).at(0).score, bm25(2, 1, 3, 2, 2.5), 1e-6);
  // Here title:apple comes last, so the term is scored in the title with tf 1 and weight 4. In the
  // check before it, the later unfielded apple gave tf 2 and weight 1.
  EXPECT_NEAR(searcher.searchScored("apple title:apple", kAll, 0.5).at(0).score, bm25(1, 1, 3, 2, 2.5, 4.0),
              1e-6);
  // Creators weigh 2. The empty field, other spellings of a name, and unknown fields weigh 1.
  EXPECT_EQ(searcher.fieldWeight("creators"), 2.0);
  EXPECT_EQ(searcher.fieldWeight(""), 1.0);
  EXPECT_EQ(searcher.fieldWeight("Title"), 1.0);
}

TEST(Searcher, TermsTwoApartOutscoreTermsFiveApartByAQuarter) {
  auto index = makeQuietIndex();
  // Both pages have six tokens with one alpha and one beta, so their BM25 parts are equal; only
  // the distance differs, 2 versus 5.
  addSealed(*index, {{"alpha gap beta pad pad pad"}, {"alpha gap gap gap gap beta"}});
  Searcher searcher(*index);
  const std::map<int32_t, double> scores = scoresOf(searcher.searchScored("alpha beta", kAll, 1.0));
  // Distance 2 adds 1/2, halved to 0.25. Distance 5 is beyond 4 and adds nothing.
  EXPECT_NEAR(scores.at(0) - scores.at(1), 0.25, 1e-9);
}

TEST(Searcher, ProximityBonusOfTwoEncodedPositionLists) {
  PostingColumn a;
  // Both columns take their positions under the same first argument, 7, and each becomes entry 0
  // of its own list.
  for (int32_t p : {0, 10, 30}) a.addPosition(7, p);
  PostingColumn b;
  for (int32_t p : {1, 4, 5, 14, 20, 30}) b.addPosition(7, p);
  PostingsList first;
  PostingsList second;
  ASSERT_TRUE(first.appendColumn(a));
  ASSERT_TRUE(second.appendColumn(b));
  // (0,1) 1, (0,4) 1/4, (10,14) 1/4; 5 is too far from 10, 30 equals 30.
  EXPECT_NEAR(Searcher::proximityBonusEncoded(first, 0, second, 0), 1.5, 1e-12);
  // Swapping the two lists gives the same bonus.
  EXPECT_NEAR(Searcher::proximityBonusEncoded(second, 0, first, 0), 1.5, 1e-12);
}

TEST(Searcher, BonusOfManyTermsAtOnceEqualsThePairwiseSum) {
  const std::vector<std::vector<int32_t>> positions = {
      {0, 7, 19, 40}, {1, 3, 20, 44}, {2, 8, 21}, {5, 6, 30, 41, 42}, {4, 9}, {100}};
  double pairwise = 0;
  for (size_t i = 0; i < positions.size(); ++i)
    for (size_t j = i + 1; j < positions.size(); ++j) pairwise += velq::proximityBonus(positions[i], positions[j]);
  std::vector<std::pair<int32_t, uint32_t>> scratch;
  EXPECT_NEAR(velq::proximityBonusOfAll(positions, scratch), pairwise, 1e-12);
}

TEST(Searcher, TopResultsKeepTheBestOffersAndBreakTiesByPageId) {
  const std::vector<SearchResult> offers = {{1, 2.0}, {2, 5.0}, {3, 2.0}, {4, 5.0}, {5, 1.0}, {6, 7.0}};
  auto keep = [&](int64_t limit) {
    // A fresh TopResults is built for each limit, and each offer is a page id with a score.
    velq::TopResults top(limit, offers.size());
    for (const SearchResult& offer : offers) top.offer(offer.pageId, offer.score);
    std::vector<int32_t> ids;
    for (const SearchResult& result : std::move(top).take()) ids.push_back(result.pageId);
    return ids;
  };
  // Limit 3 keeps page 6 (7.0) and the two 5.0 offers in id order, 2 then 4.
  EXPECT_EQ(keep(3), (std::vector<int32_t>{6, 2, 4}));
  // Fourth place goes to page 1, the lower id of the two offers at 2.0.
  EXPECT_EQ(keep(4), (std::vector<int32_t>{6, 2, 4, 1}));
  // A negative limit, or one above the number of offers, keeps all offers in rank order; limit 0
  // keeps none.
  EXPECT_EQ(keep(-1), (std::vector<int32_t>{6, 2, 4, 1, 3, 5}));
  EXPECT_EQ(keep(100), (std::vector<int32_t>{6, 2, 4, 1, 3, 5}));
  EXPECT_TRUE(keep(0).empty());
}

TEST(Searcher, EqualScoresRankByPageIdAndTopKCutsThere) {
  auto index = makeQuietIndex();
  // Page 2 holds kiwi twice and ranks first. Pages 0, 1, 3 and 4 tie and follow by id.
  addSealed(*index, {{"kiwi"}, {"kiwi"}, {"kiwi kiwi"}, {"kiwi"}, {"kiwi"}, {"lime"}});
  Searcher searcher(*index);
  EXPECT_EQ(searcher.search("kiwi", 3, 0.5), (std::vector<int32_t>{2, 0, 1}));
  EXPECT_EQ(searcher.search("kiwi", kAll, 0.5), (std::vector<int32_t>{2, 0, 1, 3, 4}));
  // All NOT lime pages score 0, so topK 2 takes the two lowest ids.
  EXPECT_EQ(searcher.search("NOT lime", 2, 0.5), (std::vector<int32_t>{0, 1}));
}

TEST(Searcher, TopKEdgeValues) {
  auto index = makeQuietIndex();
  addSealed(*index, {{"kiwi"}, {"kiwi kiwi"}, {"kiwi lime"}});
  Searcher searcher(*index);
  EXPECT_TRUE(searcher.search("kiwi", 0, 0.5).empty());
  // Page 1, with kiwi twice, is the single best result.
  EXPECT_EQ(searcher.search("kiwi", 1, 0.5), std::vector<int32_t>{1});
  EXPECT_EQ(searcher.search("kiwi", 3, 0.5).size(), 3u);
  EXPECT_EQ(searcher.search("kiwi", 100, 0.5).size(), 3u);
  EXPECT_EQ(searcher.search("kiwi", -1, 0.5).size(), 3u);
  // INT32_MIN behaves like -1, meaning no limit.
  EXPECT_EQ(searcher.search("kiwi", INT32_MIN, 0.5).size(), 3u);
}

TEST(Searcher, FiltersKeepPagesWhoseFieldHoldsATermOfAValue) {
  auto index = makeQuietIndex();
  // The fields are text, title, tags and creators. Page 3 has no tags or creators, so it matches
  // only when there are no filters.
  addSealed(*index, {{"paper", "", {"machine learning"}, {"Ada Lovelace"}},
                     {"paper", "", {"deep learning"}, {"Alan Turing"}},
                     {"paper", "", {"cooking"}, {"Ada Byron"}},
                     {"paper"}});
  Searcher searcher(*index);
  auto filtered = [&](const Searcher::Filters& filters) { return sortedIds(searcher.search("paper", kAll, 0.5, filters)); };

  EXPECT_EQ(filtered({}), (std::vector<int32_t>{0, 1, 2, 3}));
  // A value is processed into terms and any one of them matches, so learning also finds page 1's
  // deep learning.
  EXPECT_EQ(filtered({{"tags", {"machine learning"}}}), (std::vector<int32_t>{0, 1}));
  // Values within one field are alternatives; separate fields must each match, as the next check
  // shows.
  EXPECT_EQ(filtered({{"tags", {"cooking", "machine"}}}), (std::vector<int32_t>{0, 2}));
  EXPECT_EQ(filtered({{"tags", {"learning"}}, {"creators", {"ada"}}}), std::vector<int32_t>{0});
  // Case does not matter: Turing finds Alan Turing, just as ada above found Ada Lovelace.
  EXPECT_EQ(filtered({{"creators", {"Turing"}}}), std::vector<int32_t>{1});
  // Values that process to nothing, no values, and unknown fields allow nothing.
  EXPECT_TRUE(filtered({{"tags", {"the"}}}).empty());
  EXPECT_TRUE(filtered({{"tags", {"of", ""}}}).empty());
  EXPECT_TRUE(filtered({{"tags", {}}}).empty());
  EXPECT_TRUE(filtered({{"Tags", {"cooking"}}}).empty());
  // A single field that allows nothing empties the whole result, even next to a field that
  // matches.
  EXPECT_TRUE(filtered({{"tags", {"cooking"}}, {"creators", {"the"}}}).empty());
}

TEST(Searcher, FiltersApplyAfterTheFallback) {
  auto index = makeQuietIndex();
  // Apple and cherry share no page, so at m 1 the fallback returns both pages and the green filter
  // keeps page 1.
  addSealed(*index, {{"apple", "", {"red"}}, {"cherry", "", {"green"}}});
  Searcher searcher(*index);
  // No page holds both words: the fallback finds both, the filter keeps one.
  EXPECT_EQ(searcher.search("apple cherry", kAll, 1.0, {{"tags", {"green"}}}), std::vector<int32_t>{1});
}

TEST(Searcher, SeesOnlySealedPages) {
  auto index = makeQuietIndex();
  Searcher searcher(*index);
  // The searcher is built before any page is added.
  addTestPage(*index, {"apple"});
  EXPECT_TRUE(searcher.search("apple", 10, 0.5).empty());
  // NOT ranges only over sealed pages, so the unsealed apple page is not returned.
  EXPECT_TRUE(searcher.search("NOT banana", 10, 0.5).empty());
  index->sealAllForTest();
  addTestPage(*index, {"apple"});
  // Each search reads the current sealed view, so the searcher built earlier now finds page 0 but
  // not the second, unsealed page.
  EXPECT_EQ(searcher.search("apple", 10, 0.5), std::vector<int32_t>{0});
  EXPECT_EQ(searcher.search("NOT banana", 10, 0.5), std::vector<int32_t>{0});
}

TEST(Searcher, MergesPostingsAcrossSegmentsOncePerSearch) {
  auto index = makeQuietIndex();
  // Three separate seals make three segments. Page ids 0 to 4 run across them, with apple on 0, 2,
  // 4 and banana on 1, 2, 4.
  addSealed(*index, {{"apple"}, {"banana"}});
  addSealed(*index, {{"banana apple"}, {"cherry"}});
  addSealed(*index, {{"pad pad apple banana"}});
  ASSERT_EQ(index->getView().segments.size(), 3u);
  Searcher searcher(*index);
  ASSERT_EQ(searcher.search("apple", kAll, 0.5).size(), 3u);

  const std::shared_ptr<const PostingsList> apple = searcher.getMergedPostings("apple", "");
  // A repeated lookup returns the same shared pointer.
  EXPECT_EQ(apple, searcher.getMergedPostings("apple", "")) << "cached within a search";
  EXPECT_EQ(apple->pageIds, (std::vector<int32_t>{0, 2, 4}));
  EXPECT_EQ(searcher.getMergedPostings("apple", "text")->pageIds, (std::vector<int32_t>{0, 2, 4}));
  // Looking up an absent field or term gives an empty list, not null.
  EXPECT_TRUE(searcher.getMergedPostings("apple", "title")->pageIds.empty());
  EXPECT_TRUE(searcher.getMergedPostings("unknown", "")->pageIds.empty());
  std::vector<int32_t> positions;
  // The argument is the entry index in the merged list: entry 1 is page 2, where apple is token 1,
  // and entry 2 is page 4, where apple is token 2.
  apple->decodeInto(1, positions);
  EXPECT_EQ(positions, std::vector<int32_t>{1});
  apple->decodeInto(2, positions);
  EXPECT_EQ(positions, std::vector<int32_t>{2});

  // Positions from the right segments reach the bonus: 1 apart in page 2,
  // 1 apart in page 4.
  const std::map<int32_t, double> scores = scoresOf(searcher.searchScored("apple banana", kAll, 1.0));
  EXPECT_EQ(scores.size(), 2u);
  // Lengths 1, 1, 2, 1, 4 give N = 5 and average 1.8. Apple and banana each have df 3, and
  // distance 1 adds a bonus of 1, halved.
  EXPECT_NEAR(scores.at(2), bm25(1, 3, 2, 5, 1.8) + bm25(1, 3, 2, 5, 1.8) + 0.5, 1e-6);
  EXPECT_NEAR(scores.at(4), bm25(1, 3, 4, 5, 1.8) + bm25(1, 3, 4, 5, 1.8) + 0.5, 1e-6);
  // NOT apple across all segments leaves pages 1 and 3.
  EXPECT_EQ(sortedIds(searcher.search("NOT apple", kAll, 0.5)), (std::vector<int32_t>{1, 3}));
}

// Three segments of 300 pages: "common" and "even" fill compressed blocks of
// 128, "rare" sits on block and segment edges, "middle" is in the second
// segment only, "edge" and "pair" hold two pages each on block edges. The
// terms of an AND after its smallest are sought block by block while few
// pages are left to test ("edge", "pair"), else decoded whole ("rare"); these
// cases put the pages on every kind of edge for both.
class AndOverBlocks : public ::testing::Test {
 protected:
  static constexpr int32_t kPages = 900;
  static constexpr int32_t kPerSegment = 300;

  static bool isRare(int32_t id) {
    // Ids on or next to multiples of 128, and at the start or end of each segment.
    for (const int32_t edge : {0, 127, 128, 129, 255, 256, 299, 300, 427, 599, 600, 727, 899})
      if (id == edge) return true;
    return false;
  }
  static bool holds(int32_t id, const std::string& word) {
    if (word == "common") return true;
    if (word == "even") return id % 2 == 0;
    if (word == "triple") return id % 3 == 0;
    if (word == "rare") return isRare(id);
    // Only the second segment's pages 300 to 599, every fifth one.
    if (word == "middle") return id >= kPerSegment && id < 2 * kPerSegment && id % 5 == 0;
    if (word == "edge") return id == 127 || id == 600;
    if (word == "pair") return id == 255 || id == 256;
    return false;
  }

  void SetUp() override {
    for (int32_t id = 0; id < kPages; ++id) {
      // Each page starts with pad, so every page has at least one token.
      std::string text = "pad";
      for (const char* word : {"common", "even", "triple", "rare", "middle", "edge", "pair"})
        if (holds(id, word)) text += std::string(" ") + word;
      addTestPage(*index_, {text});
      // Seals after pages 299, 599 and 899, giving three segments of 300.
      if ((id + 1) % kPerSegment == 0) index_->sealAllForTest();
    }
  }

  std::unique_ptr<InvertedIndex> index_ = makeQuietIndex();
};

TEST_F(AndOverBlocks, MatchSetsAndTopKEqualTheModel) {
  ASSERT_EQ(index_->getView().segments.size(), 3u);
  using Predicate = bool (*)(int32_t);
  struct Case {
    const char* query;
    Predicate expected;
  };
  // The cases cover each order of the rarest term, an absent term, a repeated term, NOT, and both
  // right-grouped AND/OR mixes. For example, triple AND even holds on multiples of 6, and pair AND
  // triple only on 255.
  const Case cases[] = {
      {"rare AND common", [](int32_t id) { return holds(id, "rare"); }},
      {"common AND rare", [](int32_t id) { return holds(id, "rare"); }},
      {"rare AND even", [](int32_t id) { return holds(id, "rare") && holds(id, "even"); }},
      {"even AND common AND rare", [](int32_t id) { return holds(id, "rare") && holds(id, "even"); }},
      {"triple AND even", [](int32_t id) { return id % 6 == 0; }},
      {"middle AND rare", [](int32_t id) { return holds(id, "middle") && holds(id, "rare"); }},
      {"middle AND even AND triple", [](int32_t id) { return holds(id, "middle") && id % 6 == 0; }},
      {"rare AND nowhere", [](int32_t) { return false; }},
      {"nowhere AND common", [](int32_t) { return false; }},
      {"rare AND NOT even", [](int32_t id) { return holds(id, "rare") && !holds(id, "even"); }},
      {"rare OR middle AND even",
       [](int32_t id) { return holds(id, "rare") || (holds(id, "middle") && holds(id, "even")); }},
      {"rare AND even OR middle",
       [](int32_t id) { return holds(id, "rare") && (holds(id, "even") || holds(id, "middle")); }},
      {"rare AND rare AND common", [](int32_t id) { return holds(id, "rare"); }},
      {"edge AND common", [](int32_t id) { return holds(id, "edge"); }},
      {"common AND even AND edge", [](int32_t id) { return id == 600; }},
      {"pair AND even", [](int32_t id) { return id == 256; }},
      {"pair AND triple AND common", [](int32_t id) { return id == 255; }},
      {"pair AND middle", [](int32_t) { return false; }},
      {"edge OR pair AND even", [](int32_t id) { return holds(id, "edge") || id == 256; }},
  };
  Searcher searcher(*index_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    std::vector<int32_t> expected;
    // Expected ids come from applying the predicate to all 900 ids in ascending order.
    for (int32_t id = 0; id < kPages; ++id)
      if (c.expected(id)) expected.push_back(id);
    EXPECT_EQ(searcher.matchAll(c.query, 0.0), expected);
    const std::vector<int32_t> all = searcher.search(c.query, kAll, 0.0);
    EXPECT_EQ(sortedIds(all), expected);
    for (const int32_t k : {1, 7, 100}) {
      const std::vector<int32_t> top = searcher.search(c.query, k, 0.0);
      // Each topK must equal the prefix of the full ranking; std::min keeps the slice in bounds
      // when fewer pages match.
      EXPECT_EQ(top, std::vector<int32_t>(all.begin(), all.begin() + std::min<std::ptrdiff_t>(k, std::ssize(all))));
    }
  }
}

// Each bonus page reaches exactly the largest bonus its term frequencies
// allow (an "a" between "b"s at distances 1 .. 4), so a bound that was only
// a little too low would drop it from some topK while the full ranking keeps
// it. Pages with the terms far apart and more BM25 come first to fill the
// top results before the bonus pages are seen.
TEST(Searcher, TopKIsThePrefixOfTheFullRankingWhenBonusesReachTheirBound) {
  std::vector<TestPage> pages;
  auto repeat = [](const std::string& word, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += word + " ";
    return text;
  };
  // Nine pages with a alphas, five pads and b betas. Alpha and beta are at least 6 tokens apart,
  // so there is no bonus, while tf up to 3 gives more BM25.
  for (int a = 1; a <= 3; ++a)
    for (int b = 1; b <= 3; ++b) pages.push_back({repeat("alpha", a) + repeat("pad", 5) + repeat("beta", b)});
  // Bonus patterns: beta alpha beta gives 1 + 1; two betas per side give 1 + 1/2 on each side;
  // four per side give 1 + 1/2 + 1/3 + 1/4 on each side. Each pattern gets 0 to 6 trailing pads to
  // vary the length.
  for (const char* pattern : {"alpha beta", "beta alpha beta", "beta beta alpha beta beta",
                              "beta beta beta beta alpha beta beta beta beta", "alpha beta alpha"})
    for (int pad = 0; pad <= 6; ++pad) pages.push_back({std::string(pattern) + " " + repeat("pad", pad)});
  auto index = makeQuietIndex();
  addSealed(*index, pages);
  Searcher searcher(*index);
  for (const char* query : {"alpha AND beta", "alpha beta"}) {
    SCOPED_TRACE(query);
    const std::vector<int32_t> all = searcher.search(query, kAll, 0.0);
    ASSERT_EQ(all.size(), pages.size());
    // Every k from 1 to all 44 pages must return a prefix of the full ranking.
    for (int32_t k = 1; k <= static_cast<int32_t>(all.size()); ++k)
      ASSERT_EQ(searcher.search(query, k, 0.0), std::vector<int32_t>(all.begin(), all.begin() + k)) << "k " << k;
  }
}

TEST(Searcher, SearchesOnSeveralThreadsWhileAWriterSeals) {
  auto index = makeQuietIndex();
  addSealed(*index, {{"kiwi lime"}});
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 300; ++i) {
      // Even i add kiwi plum, so 150 of the 300 new pages match kiwi AND NOT lime.
      addTestPage(*index, {i % 2 == 0 ? "kiwi plum" : "lime plum"});
      // Seals at i = 0, 20, and so on up to 280, then once more at the end, so readers see many
      // different views.
      if (i % 20 == 0) index->sealAllForTest();
    }
    index->sealAllForTest();
    done = true;
  });
  std::vector<std::thread> readers;
  std::atomic<int> wrong{0};
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      do {
        // A fresh Searcher on each pass, while the writer keeps adding and sealing pages.
        Searcher searcher(*index);
        for (const int32_t page : searcher.search("kiwi AND NOT lime", kAll, 0.5)) {
          const std::shared_ptr<const Document> document = index->getDocument(page);
          // Every returned page must hold kiwi and lack lime, whichever view the search used.
          const std::string text = getDocText(document.get());
          if (text.find("kiwi") == std::string::npos || text.find("lime") != std::string::npos) ++wrong;
        }
      } while (!done);
    });
  }
  writer.join();
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(wrong, 0);
  // The first page holds both words and is excluded, so exactly the 150 written kiwi pages remain.
  EXPECT_EQ(Searcher(*index).search("kiwi AND NOT lime", kAll, 0.5).size(), 150u);
}

TEST(Searcher, AQueryOf200000TokensIsReadUpToTheCap) {
  auto index = makeQuietIndex();
  addSealed(*index, {{"apple banana"}, {"cherry"}, {"date apple"}});
  Searcher searcher(*index);
  // Tokens cycle over these eight words by (7i + i/3) mod 8, mixing operators, NOT and a field
  // term.
  const char* words[] = {"apple", "AND", "banana", "OR", "NOT", "cherry", "date", "title:apple"};
  std::string query;
  for (int i = 0; i < 200000; ++i) {
    query += words[(i * 7 + i / 3) % 8];
    query += ' ';
  }
  const std::vector<int32_t> found = searcher.search(query, 10, 0.5);
  // Only three pages exist.
  EXPECT_LE(found.size(), 3u);
  // Matching the result for the first half shows the cap falls within the first 100000 tokens.
  EXPECT_EQ(found, searcher.search(query.substr(0, query.size() / 2), 10, 0.5))
      << "tokens after the cap change nothing";
}

}  // namespace
