// Tests of PageTerms: one page's distinct (field, token) pairs and its
// occurrences, across table growth and from page to page.

#include "textindex/page_terms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "textindex/term_hash.h"

namespace {

using velq::PageTerms;

// hashTerm as first written: the tail bytes copied into a zeroed word. The
// term dictionary and the page table must keep agreeing with it.
uint64_t referenceHash(std::string_view term) {
  constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
  uint64_t h = kMul ^ (term.size() * 0xBF58476D1CE4E5B9ull);
  for (size_t at = 0; at < term.size(); at += 8) {
    uint64_t word = 0;
    std::memcpy(&word, term.data() + at, std::min<size_t>(8, term.size() - at));
    h = (h ^ word) * kMul;
    h ^= h >> 29;
  }
  h *= 0x94D049BB133111EBull;
  return h ^ (h >> 32);
}

TEST(TermHash, EveryLengthHashesAsTheBytewiseCopy) {
  // Each length up to a few words, with bytes above 0x7F (sign extension)
  // and zero bytes; a slice of a larger buffer so the tail ends mid-buffer.
  std::string buffer;
  for (int i = 0; i < 64; ++i) buffer += static_cast<char>(i % 3 == 0 ? 0xF0 + i % 16 : i % 5 == 0 ? 0 : 'a' + i);
  for (size_t length = 0; length <= 40; ++length)
    for (size_t start = 0; start < 8; ++start) {
      const std::string_view term(buffer.data() + start, length);
      EXPECT_EQ(velq::hashTerm(term), referenceHash(term)) << length << " at " << start;
    }
}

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
