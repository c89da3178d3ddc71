#include "textindex/term_id_map.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Terms that look alike: shared prefixes, lengths around the 8-byte words
// the hash reads, a NUL byte inside, and the empty term.
std::vector<std::string> lookalikeTerms(int count) {
  std::vector<std::string> terms{"", std::string("a\0b", 3), std::string("a\0c", 3), "abcdefgh", "abcdefgi",
                                 "abcdefghi", "abcdefgh\x01"};
  for (int i = 0; static_cast<int>(terms.size()) < count; ++i) {
    terms.push_back("term" + std::to_string(i));
    terms.push_back("prefix_sharedprefix_" + std::to_string(i));
  }
  terms.resize(static_cast<size_t>(count));
  return terms;
}

TEST(TermIdMap, FindsEveryTermAcrossGrowthAndNothingElse) {
  velq::TermIdMap map;
  EXPECT_EQ(map.find("absent"), map.end());  // before the first slot exists

  const std::vector<std::string> terms = lookalikeTerms(50000);  // grows many times
  for (size_t i = 0; i < terms.size(); ++i) {
    const auto [it, inserted] = map.try_emplace(terms[i], static_cast<uint32_t>(i));
    ASSERT_TRUE(inserted) << i;
    ASSERT_EQ(it->first, terms[i]);
  }
  ASSERT_EQ(map.size(), terms.size());
  for (size_t i = 0; i < terms.size(); ++i) {
    const auto it = map.find(terms[i]);
    ASSERT_NE(it, map.end()) << i;
    EXPECT_EQ(it->second, i);
    EXPECT_EQ(map.at(terms[i]), i);
  }
  for (const char* absent : {"abcdefg", "abcdefghij", "a", "term", "term50000", "prefix_sharedprefix_"})
    EXPECT_EQ(map.count(absent), 0u) << absent;
  EXPECT_THROW(map.at("missing"), std::out_of_range);
}

TEST(TermIdMap, KeepsTheFirstIdAndInsertionOrder) {
  velq::TermIdMap map;
  map.try_emplace("b", 7);
  map.try_emplace("a", 3);
  const auto [it, inserted] = map.try_emplace("b", 99);
  EXPECT_FALSE(inserted);
  EXPECT_EQ(it->second, 7u);

  std::vector<std::string> order;
  for (const auto& [term, id] : map) order.push_back(term);
  EXPECT_EQ(order, (std::vector<std::string>{"b", "a"}));
}

}  // namespace
