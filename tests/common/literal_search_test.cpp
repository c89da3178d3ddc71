// The literal searcher: both case modes against a brute-force scan on
// generated texts (periodic ones included, where shift rules go wrong),
// ASCII-only folding, and the bounds of a search.

#include "common/literal_search.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

using velq::LiteralMatcher;
using velq::LiteralPattern;

// Folds only 'A' to 'Z', the same ASCII-only rule as the code under test, so the reference scan
// does not depend on it.
char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Returns the first match at or after from. Empty patterns and patterns longer than the text give
// npos, and the loop condition yields npos for any from beyond the last possible start.
size_t bruteForce(const std::string& text, const std::string& pattern, size_t from, bool caseSensitive) {
  if (pattern.empty() || text.size() < pattern.size()) return LiteralPattern::npos;
  for (size_t a = from; a + pattern.size() <= text.size(); ++a) {
    bool equal = true;
    for (size_t i = 0; i < pattern.size() && equal; ++i) {
      equal = caseSensitive ? text[a + i] == pattern[i] : fold(text[a + i]) == fold(pattern[i]);
    }
    if (equal) return a;
  }
  return LiteralPattern::npos;
}

TEST(LiteralSearch, AgreesWithABruteForceScanOnSmallAlphabets) {
  // The fixed seed makes every failing case reproducible. The six-byte alphabet makes repeats and
  // periodic stretches frequent, and its two bytes above 127 let patterns contain them alone or in
  // pairs.
  std::mt19937 rng(7);
  const std::string alphabet = "aAbB\xC3\xA9";
  for (int round = 0; round < 400; ++round) {
    std::string text, pattern;
    const size_t textLength = rng() % 200;
    const size_t patternLength = 1 + rng() % 6;
    for (size_t i = 0; i < textLength; ++i) text.push_back(alphabet[rng() % alphabet.size()]);
    for (size_t i = 0; i < patternLength; ++i) pattern.push_back(alphabet[rng() % alphabet.size()]);
    for (bool caseSensitive : {true, false}) {
      const LiteralPattern prepared(pattern, caseSensitive);
      const LiteralMatcher matcher(prepared, text);
      // Every successive non-overlapping occurrence, as grep walks them.
      size_t from = 0;
      // from may equal text.size(), so a search starting at the end is checked to return npos.
      while (from <= text.size()) {
        const size_t expected = bruteForce(text, pattern, from, caseSensitive);
        ASSERT_EQ(matcher.find(from), expected) << text << " / " << pattern << " from " << from;
        if (expected == LiteralPattern::npos) break;
        // Skipping past the whole match means overlapping occurrences are not visited.
        from = expected + pattern.size();
      }
    }
  }
}

TEST(LiteralSearch, FoldsAsciiLettersOnly) {
  std::string folded;
  velq::fold_ascii_into("AZaz@[`{09\xC3\x84", folded);
  // Only 'A' to 'Z' change. '@', '[', '`' and '{' sit just outside the letter ranges and stay as
  // they are, and bytes above 127 are kept.
  EXPECT_EQ(folded, "azaz@[`{09\xC3\x84");
  // These two byte pairs differ only in bit 0x20 of the second byte, as 'A' and 'a' do, but
  // folding ignores bytes above 127, so they do not match.
  EXPECT_EQ(velq::find_literal("x\xC3\x84", "\xC3\xA4", 0, false), LiteralPattern::npos);
  EXPECT_EQ(velq::find_literal("xYz", "yZ", 0, false), 1u);
}

TEST(LiteralSearch, BoundsOfASearch) {
  EXPECT_EQ(velq::find_literal("abc", "", 0, true), LiteralPattern::npos);
  EXPECT_EQ(velq::find_literal("ab", "abc", 0, true), LiteralPattern::npos);
  // A start equal to the text length, or far beyond it, gives npos rather than an error.
  EXPECT_EQ(velq::find_literal("abc", "c", 3, true), LiteralPattern::npos);
  EXPECT_EQ(velq::find_literal("abc", "c", 99, true), LiteralPattern::npos);
  EXPECT_EQ(velq::find_literal("abc", "c", 2, true), 2u);
  // An embedded NUL is matched like any other byte.
  EXPECT_EQ(velq::find_literal(std::string("a\0b", 3), std::string("\0b", 2), 0, true), 1u);
}

}  // namespace
