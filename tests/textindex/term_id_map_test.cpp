#include "textindex/term_id_map.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <cstddef>
#include <string>
#include <string_view>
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

// Terms are held inside their entry up to kInline bytes and in the shared
// text beyond: lengths on both sides of that line, with NUL bytes, read back
// whole through lookups, positions and iteration, across growth of both.
TEST(TermIdMap, TermsOfEveryLengthReadBackWhole) {
  constexpr size_t kInline = velq::TermIdMap::kInline;
  std::vector<std::string> terms;
  for (size_t length : {size_t{0}, size_t{1}, kInline - 1, kInline, kInline + 1, size_t{255}, size_t{256},
                        size_t{70000}})
    for (char fill : {'a', '\0', 'z'}) {
      std::string term(length, fill);
      if (length > 1) term[length / 2] = static_cast<char>(length);
      if (length == 0 && fill != 'a') continue;
      terms.push_back(term);
    }
  for (int i = 0; i < 3000; ++i) terms.push_back(std::string(static_cast<size_t>(i % 40), 'q') + std::to_string(i));

  velq::TermIdMap map;
  for (size_t i = 0; i < terms.size(); ++i) {
    const auto [it, inserted] = map.emplace(terms[i], static_cast<uint32_t>(i * 2));
    ASSERT_TRUE(inserted) << i;
    ASSERT_EQ(it - map.begin(), static_cast<std::ptrdiff_t>(i));
  }
  size_t position = 0;
  for (const auto& [term, id] : map) {
    const std::string copy = term;
    ASSERT_EQ(copy, terms[position]) << position;
    EXPECT_EQ(id, position * 2);
    EXPECT_EQ(map.begin()[static_cast<std::ptrdiff_t>(position)].first, terms[position]);
    ++position;
  }
  EXPECT_EQ(position, terms.size());
  for (size_t i = 0; i < terms.size(); ++i) {
    const auto it = map.find(terms[i]);
    ASSERT_NE(it, map.end()) << i;
    EXPECT_EQ(it->first.size(), terms[i].size());
    EXPECT_EQ(std::string_view(it->first), terms[i]);
  }
  // A term that differs from a held one only past the inline bytes, or only
  // in length, is another term.
  EXPECT_EQ(map.count(std::string(kInline + 1, 'a') + "b"), 0u);
  EXPECT_EQ(map.count(std::string(kInline + 2, 'a')), 0u);
  EXPECT_EQ(map.count(std::string(kInline - 2, 'a')), 0u);
}

// A dictionary sized once holds a few dozen bytes a term (not a string
// object and a heap block each), and inserting past what was reserved loses
// nothing.
TEST(TermIdMap, AReservedDictionaryIsSmallAndStillGrows) {
  constexpr uint64_t kTerms = 100000;
  velq::TermIdMap map;
  map.reserve(kTerms);
  for (uint64_t i = 0; i < kTerms; ++i) map.emplace("t" + std::to_string(i), static_cast<uint32_t>(i));
  // 12 bytes an entry, 8 a slot with a third of the slots free.
  EXPECT_LE(map.heldBytes(), kTerms * (12 + 8 * 3 / 2) + 1024);
  for (uint64_t i = kTerms; i < 3 * kTerms; ++i)
    map.emplace("longer term number " + std::to_string(i), static_cast<uint32_t>(i));
  ASSERT_EQ(map.size(), 3 * kTerms);
  for (uint64_t i = 0; i < 3 * kTerms; i += 7) {
    const std::string term = i < kTerms ? "t" + std::to_string(i) : "longer term number " + std::to_string(i);
    EXPECT_EQ(map.at(term), i) << term;
  }
}

// Ids are kept as runs over entry positions: ids that follow their
// positions, that jump (a repeated term in a dictionary file), that go back
// or wrap, each come back for their own term only.
TEST(TermIdMap, IdsThatLeaveTheirPositionsComeBack) {
  const std::vector<uint32_t> ids{0, 1, 2, 4, 5, 6, 100, 3, 0xFFFFFFFFu, 0, 1, 9, 9, 10, 11, 12};
  velq::TermIdMap map;
  for (size_t i = 0; i < ids.size(); ++i) {
    map.emplace("term" + std::to_string(i), ids[i]);
    for (size_t j = 0; j <= i; ++j) ASSERT_EQ(map.at("term" + std::to_string(j)), ids[j]) << i << " " << j;
  }
  size_t position = 0;
  for (const auto& [term, id] : map) EXPECT_EQ(id, ids[position++]);
}

}  // namespace
