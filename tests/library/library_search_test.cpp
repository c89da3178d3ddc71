// The library search: fusion of vector ids with the BM25 list, grouping into
// documents, the result array's shape, and limits.

#include "library/library_search.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>

#include "common/json_util.h"
#include "library_test_index.h"

namespace {

using nlohmann::json;
using velq::test::addLibraryPage;
using velq::test::libraryMeta;

std::vector<int32_t> pageNumbersOf(const json& document) {
  std::vector<int32_t> numbers;
  for (const auto& page : document["Pages"]) numbers.push_back(page["PageNo"].get<int32_t>());
  return numbers;
}

// Documents A, B, C, D; pages p1..p6 belong to A, A, B, C, A, D and carry
// their position (1..6) as page number, so a result names them.
class SixPages : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* owners = "AABCAD";
    const char* words[] = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot"};
    for (int i = 0; i < 6; ++i) {
      const std::string key(1, owners[i]);
      p_.push_back(addLibraryPage(*index_, meta_.at(key), i + 1, std::string("page text ") + words[i]));
    }
    index_->sealAllForTest();
  }

  std::unique_ptr<InvertedIndex> index_ = velq::test::makeQuietLibraryIndex();
  std::map<std::string, DocumentMeta> meta_ = {{"A", libraryMeta(100, "A")},
                                               {"B", libraryMeta(101, "B")},
                                               {"C", libraryMeta(102, "C")},
                                               {"D", libraryMeta(103, "D")}};
  std::vector<int32_t> p_;
};

TEST_F(SixPages, FirstTopKFusedPagesAreGroupedByDocumentInFirstPageOrder) {
  // A query that finds nothing leaves the vector ids as the whole ranking.
  json result = search_all_fields_on(*index_, "nomatch", 3, p_, 0.5, {});
  ASSERT_EQ(result.size(), 2u) << result.dump();
  EXPECT_EQ(result[0]["Key"], "A");
  EXPECT_EQ(pageNumbersOf(result[0]), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(result[0]["DocumentId"], 100);
  EXPECT_EQ(result[1]["Key"], "B");
  EXPECT_EQ(pageNumbersOf(result[1]), (std::vector<int32_t>{3}));

  json one = search_all_fields_on(*index_, "nomatch", 1, p_, 0.5, {});
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(pageNumbersOf(one[0]), (std::vector<int32_t>{1}));
}

TEST_F(SixPages, UnknownVectorIdsAreDroppedBeforeFusionAndCostNoPosition) {
  // p4 matches the query; p2 is second among the vector ids only if the
  // unknown id before it kept its position (1/62 < 1/61). Dropped, p2 ties
  // with p4 at 1/61 and the vector list comes first.
  json result = search_all_fields_on(*index_, "delta", 1, {999999, p_[1]}, 0.5, {});
  ASSERT_EQ(result.size(), 1u) << result.dump();
  EXPECT_EQ(pageNumbersOf(result[0]), (std::vector<int32_t>{2}));
}

TEST_F(SixPages, Bm25HitsAndVectorHitsAreFused) {
  json result = search_all_fields_on(*index_, "foxtrot", 10, {p_[2]}, 0.5, {});
  ASSERT_EQ(result.size(), 2u) << result.dump();
  EXPECT_EQ(pageNumbersOf(result[0]), (std::vector<int32_t>{3}));  // vector list first on a tie
  EXPECT_EQ(pageNumbersOf(result[1]), (std::vector<int32_t>{6}));
  EXPECT_EQ(result[1]["Key"], "D");
}

TEST_F(SixPages, NonPositiveTopKGivesNothingAndAHugeOneEverything) {
  for (int32_t topK : {0, -1, std::numeric_limits<int32_t>::min()}) {
    EXPECT_EQ(search_all_fields_on(*index_, "page", topK, p_, 0.5, {}), json::array()) << topK;
  }
  json all = search_all_fields_on(*index_, "page", std::numeric_limits<int32_t>::max(), {}, 0.5, {});
  size_t pages = 0;
  for (const auto& document : all) pages += document["Pages"].size();
  EXPECT_EQ(pages, 6u);
  EXPECT_EQ(search_all_fields_on(*index_, "absent", 5, {}, 0.5, {}), json::array());
}

TEST(LibrarySearch, ResultObjectHasEveryKeyWithListsJoinedBySingleSpaces) {
  auto index = velq::test::makeQuietLibraryIndex();
  DocumentMeta meta = libraryMeta(7, "KEY7");
  meta.title = "Deep Sea";
  meta.creators = {"Ada", "", "Bob"};
  meta.tags = {"ocean", "fish"};
  meta.notes = {};
  meta.references = "Refs";
  meta.annotation = "Marked";
  addLibraryPage(*index, meta, 4, "whales sing");
  index->sealAllForTest();

  json result = search_all_fields_on(*index, "whales", 5, {}, 0.5, {});
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(velq::dump_json(result[0]),
            R"({"Annotations":"Marked","Creators":"Ada  Bob","DocumentId":7,"Key":"KEY7","Notes":"",)"
            R"("Pages":[{"PageContent":"whales sing","PageNo":4}],"References":"Refs","Tags":"ocean fish",)"
            R"("Title":"Deep Sea"})");
}

TEST(LibrarySearch, FiltersReachTheSearcher) {
  auto index = velq::test::makeQuietLibraryIndex();
  DocumentMeta tagged = libraryMeta(1, "T");
  tagged.tags = {"keep"};
  addLibraryPage(*index, tagged, 1, "shared words");
  addLibraryPage(*index, libraryMeta(2, "U"), 1, "shared words");
  index->sealAllForTest();
  json result = search_all_fields_on(*index, "shared", 5, {}, 0.5, {{"tags", {"keep"}}});
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result[0]["Key"], "T");
}

TEST(LibrarySearch, UnsealedPagesAreNotFound) {
  auto index = velq::test::makeQuietLibraryIndex();
  const int32_t page = addLibraryPage(*index, libraryMeta(1, "K"), 1, "fresh words");
  EXPECT_EQ(search_all_fields_on(*index, "fresh", 5, {page}, 0.5, {}), json::array());
  index->sealPendingPages();
  EXPECT_EQ(search_all_fields_on(*index, "fresh", 5, {page}, 0.5, {}).size(), 1u);
}

}  // namespace
