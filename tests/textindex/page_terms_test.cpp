// Tests of PageTerms: one page's distinct (field, token) pairs and its
// occurrences, across table growth and from page to page.

#include "textindex/page_terms.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "textindex/term_hash.h"

namespace {

using velq::PageTerms;

TEST(PageTerms, PairsAreKeyedByFieldAndTokenInOrderOfFirstOccurrence) {
  PageTerms page;
  page.startPage();
  // The caller's buffer changes after each add: the table keeps its own copy.
  std::string buffer;
  for (const auto& [field, token] : std::vector<std::pair<int, std::string>>{
           {0, "cat"}, {0, "dog"}, {0, "cat"}, {1, "cat"}, {0, "ca"}, {1, "cat"}, {0, "dog"}}) {
    buffer = token;
    page.add(field, buffer);
    buffer.assign(buffer.size(), '#');
  }
  page.finishPage();

  const std::vector<velq::PageTerm>& terms = page.terms();
  ASSERT_EQ(terms.size(), 4u);
  const std::vector<std::pair<int, std::string>> expected = {{0, "cat"}, {0, "dog"}, {1, "cat"}, {0, "ca"}};
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(terms[i].field, expected[i].first) << i;
    EXPECT_EQ(terms[i].token, expected[i].second) << i;
    EXPECT_EQ(terms[i].hash, velq::hashTerm(expected[i].second)) << i;
    EXPECT_EQ(terms[i].bare, velq::PageTerm::kUnknown) << i;
  }
  EXPECT_EQ(page.occurrences(), (std::vector<uint32_t>{0, 1, 0, 2, 3, 2, 1}));
}

TEST(PageTerms, GrowingTableKeepsEveryPairAndNextPageStartsEmpty) {
  PageTerms page;
  // Far more distinct tokens than the first table holds, each met twice;
  // then a small page that must not see any of them.
  constexpr int kDistinct = 5000;
  page.startPage();
  for (int round = 0; round < 2; ++round)
    for (int i = 0; i < kDistinct; ++i) page.add(i % 3, "t" + std::to_string(i));
  page.finishPage();
  ASSERT_EQ(page.terms().size(), static_cast<size_t>(kDistinct));
  ASSERT_EQ(page.occurrences().size(), static_cast<size_t>(2 * kDistinct));
  for (int i = 0; i < kDistinct; ++i) {
    EXPECT_EQ(page.terms()[i].token, "t" + std::to_string(i));
    EXPECT_EQ(page.terms()[i].field, i % 3);
    EXPECT_EQ(page.occurrences()[kDistinct + i], static_cast<uint32_t>(i));
  }

  page.startPage();
  EXPECT_EQ(page.add(1, "t1"), 0u);
  EXPECT_EQ(page.add(2, "t2"), 1u);
  EXPECT_EQ(page.add(1, "t1"), 0u);
  page.finishPage();
  ASSERT_EQ(page.terms().size(), 2u);
  EXPECT_EQ(page.terms()[0].token, "t1");
  EXPECT_EQ(page.terms()[1].token, "t2");
  EXPECT_EQ(page.occurrences(), (std::vector<uint32_t>{0, 1, 0}));
}

}  // namespace
