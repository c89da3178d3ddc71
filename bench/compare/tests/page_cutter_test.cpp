/*
 * Tests cutPages, which splits a text into pages near a byte target. Across ASCII words, one
 * unbroken word, text without spaces, four-byte characters and mixed text, the property test
 * checks four things. Every page is non-empty, whole UTF-8. No page but the last passes the
 * target, and the last passes it by at most a quarter. Only spaces and newlines are lost at the
 * cuts.
 */
#include "bench/compare/page_cutter.h"

#include <gtest/gtest.h>

#include <string>

namespace velq::bench {
namespace {

// True when every byte sequence of `s` is a complete UTF-8 character.
bool wholeUtf8(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the sequence length: 110xxxxx means two bytes, 1110xxxx three and
    // 11110xxx four. A stray continuation byte or 11111xxx gives 0 and fails.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

std::string repeat(const std::string& unit, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

std::string withoutSpaces(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c != ' ' && c != '\n') out += c;
  return out;
}

TEST(CutPages, PagesAreWholeUtf8WithinBoundsAndLoseNoText) {
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"ascii words", repeat("lorem ipsum dolor ", 500)},
      {"one long word", repeat("x", 9000)},
      {"cjk without spaces", repeat("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", 1000)},
      {"four-byte characters", repeat("\xF0\x9F\x98\x80", 2000)},
      {"two-byte in long words", repeat("caf\xC3\xA9", 3000)},
      {"mixed", repeat("abc \xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97 d\xC3\xA9" "f\n", 700)},
  };
  constexpr std::size_t kTarget = 1000;
  for (const auto& c : cases) {
    auto pages = cutPages(c.text, kTarget);
    ASSERT_FALSE(pages.empty()) << c.name;
    std::string joined;
    for (std::size_t i = 0; i < pages.size(); ++i) {
      EXPECT_TRUE(wholeUtf8(pages[i])) << c.name << " page " << i;
      EXPECT_FALSE(pages[i].empty()) << c.name;
      // With kTarget 1000 the last page may reach 1250 bytes, since a short tail is kept on it
      // rather than made into a page of its own.
      std::size_t bound = i + 1 == pages.size() ? kTarget + kTarget / 4 : kTarget;
      EXPECT_LE(pages[i].size(), bound) << c.name << " page " << i;
      joined += pages[i];
    }
    EXPECT_EQ(withoutSpaces(joined), withoutSpaces(c.text)) << c.name;
  }
}

TEST(CutPages, CutsAtTheLastSpaceAndKeepsShortTailsOnTheLastPage) {
  // With target 10, "aaaa bbbb c" is 11 bytes, and its one-byte tail after the last space stays on
  // the page instead of starting a new one; text made only of white space gives no pages at all.
  EXPECT_EQ(cutPages("aaaa bbbb cccc dddd", 10), (std::vector<std::string>{"aaaa bbbb", "cccc dddd"}));
  EXPECT_EQ(cutPages("aaaa bbbb c", 10), (std::vector<std::string>{"aaaa bbbb c"}));
  EXPECT_TRUE(cutPages(" \n\t ", 10).empty());
}

}  // namespace
}  // namespace velq::bench
