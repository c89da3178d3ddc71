// One unit of literal grep: matching modes, lines and columns, context
// windows and their merging, the per-snippet and per-entry limits, the
// match limit and the byte budget.

#include "library/grep_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using nlohmann::json;
using velq::GrepBudget;
using velq::GrepLimits;
using velq::GrepTally;
using velq::LiteralPattern;

// The tally collects snippets and counts. The budget holds the scanned-byte total and the stop
// flag that carry across units.
struct Scan {
  GrepTally tally;
  GrepBudget budget;
};

// Scans one unit with a fresh tally and budget. The unit is given as text, field (null here), page
// and base offset.
Scan scanOne(const std::string& text, const std::string& pattern, bool caseSensitive = false, bool wholeWord = false,
             GrepLimits limits = {}, int32_t page = 1, int64_t base = 0) {
  const LiteralPattern prepared(pattern, caseSensitive);
  Scan scan;
  grep_scan_unit({text, nullptr, page, base}, prepared, wholeWord, limits, scan.tally, scan.budget);
  return scan;
}

// Gathers every hit offset from every snippet, in order.
std::vector<int64_t> offsetsOf(const GrepTally& tally) {
  std::vector<int64_t> offsets;
  for (const auto& snippet : tally.snippets)
    for (const auto& hit : snippet["hits"]) offsets.push_back(hit["offset"].get<int64_t>());
  return offsets;
}

// grep_find returns the byte offset of the first match at or after from. It returns npos for no
// match, for an empty pattern, and when the pattern is longer than the text or from lies past the
// end. Case folding covers ASCII letters only.
TEST(GrepFind, CaseModesWordBytesAndBounds) {
  struct Case {
    const char* text;
    const char* pattern;
    uint64_t from;
    bool caseSensitive;
    size_t expected;
  } cases[] = {
      {"Neural NETWORK", "network", 0, false, 7},
      {"Neural NETWORK", "network", 0, true, std::string_view::npos},
      {"Neural NETWORK", "NETWORK", 0, true, 7},
      {"abab", "ab", 1, false, 2},
      {"ab", "abc", 0, false, std::string_view::npos},  // text shorter than the pattern
      {"abc", "", 0, false, std::string_view::npos},    // empty pattern
      {"abc", "c", 9, false, std::string_view::npos},   // from past the end
      // Outside ASCII nothing folds: Ä (C3 84) and ä (C3 A4) differ.
      {"\xC3\x84rger", "\xC3\xA4rger", 0, false, std::string_view::npos},
      {"\xC3\x84rger", "\xC3\x84RGER", 0, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.pattern);
    EXPECT_EQ(grep_find(c.text, c.pattern, c.from, c.caseSensitive), c.expected);
  }
  // Checks all 256 byte values: only [0-9A-Za-z_] are word bytes, so every byte of 0x80 and above
  // is not.
  for (int b = 0; b < 256; ++b) {
    const bool word = (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_';
    EXPECT_EQ(grep_is_word_byte(static_cast<uint8_t>(b)), word) << b;
  }
}

TEST(GrepFind, AdversarialTextsStillFindTheRightPlace) {
  // Texts on which a naive or Horspool scan re-reads the pattern at every
  // position; the searcher must still answer exactly.
  const std::string text(1 << 20, 'a');
  // A 1024-byte pattern whose only differing byte is its last.
  const std::string tail = std::string(1023, 'a') + "b";
  // The pattern starts with a byte the text never contains, so the answer is npos.
  EXPECT_EQ(grep_find(text, "b" + std::string(1023, 'a'), 0, true), std::string_view::npos);
  // The only match ends exactly at the end of the text, at offset text.size().
  EXPECT_EQ(grep_find(text + tail, tail, 0, true), text.size());
  // The same search through the case-insensitive path.
  EXPECT_EQ(grep_find(text + tail, std::string(1023, 'A') + "B", 0, false), text.size());
}

// After a hit, the search resumes past its end, so "aa" is found at 0 and 2 but never at 1.
TEST(GrepScanUnit, OccurrencesNeverOverlap) {
  Scan scan = scanOne("aaaa", "aa");
  EXPECT_EQ(scan.tally.matchCount, 2);
  EXPECT_EQ(offsetsOf(scan.tally), (std::vector<int64_t>{0, 2}));
}

// Bytes of multi-byte characters are not word bytes, so "cat" between two é still counts; in "cats
// cat" only the second one counts.
TEST(GrepScanUnit, WholeWordNeedsNonWordBytesOnBothSides) {
  struct Case {
    const char* text;
    int64_t count;
  } cases[] = {
      {"a cat.", 1}, {"concatenate", 0}, {"cat_like", 0}, {"cat", 1}, {"cats cat", 1}, {"\xC3\xA9" "cat\xC3\xA9", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(scanOne(c.text, "cat", false, true).tally.matchCount, c.count);
  }
  EXPECT_EQ(scanOne("concatenate", "cat", false, false).tally.matchCount, 1);
}

TEST(GrepScanUnit, CaseInsensitiveMatchesEveryAsciiCasing) {
  Scan scan = scanOne("Grep GREP grep gReP", "GrEp");
  EXPECT_EQ(scan.tally.matchCount, 4);
  EXPECT_EQ(scanOne("Grep GREP grep gReP", "grep", true).tally.matchCount, 1);
}

// Trace: offset 15 = 6 bytes for "first\n", 7 for "second\n", and 2 for é. The column counts
// characters from 1: é is one character, so the hit is column 2. hitStart counts bytes within the
// snippet text, which also gives 2 here.
TEST(GrepScanUnit, LineAndColumnCountCharactersNotBytes) {
  // Line 3 starts with one two-byte character: the hit is column 2.
  Scan scan = scanOne("first\nsecond\n\xC3\xA9hit", "hit");
  ASSERT_EQ(scan.tally.snippets.size(), 1u);
  const json& hit = scan.tally.snippets[0]["hits"][0];
  EXPECT_EQ(hit["line"], 3);
  EXPECT_EQ(hit["column"], 2);
  EXPECT_EQ(hit["offset"], 15);
  EXPECT_EQ(scan.tally.snippets[0]["text"], "\xC3\xA9hit");
  EXPECT_EQ(hit["hitStart"], 2);
  EXPECT_EQ(hit["hitLength"], 3);
}

// Only "x" precedes as a whole character, so the column is 1 + 1 = 2.
TEST(GrepScanUnit, AHitInsideACharacterCountsOnlyWholeCharactersBeforeIt) {
  // The pattern starts on the second byte of "é" (C3 A9): the character that
  // straddles the hit is not counted, and the window moves back to whole
  // characters.
  Scan scan = scanOne("x\xC3\xA9y", "\xA9y", true);
  ASSERT_EQ(scan.tally.snippets.size(), 1u);
  EXPECT_EQ(scan.tally.snippets[0]["hits"][0]["column"], 2);
  EXPECT_EQ(scan.tally.snippets[0]["text"], "x\xC3\xA9y");
}

TEST(GrepScanUnit, LongLineGivesSixtyBytesEachSideMovedToCharacterBoundaries) {
  // 1000 bytes on one line. Two-byte characters lead at odd offsets from 439
  // to 499, so the cut at m - 60 = 442 falls inside the one at 441 and moves
  // back to it: 61 bytes before the hit, 60 after.
  std::string text = std::string(439, 'x');
  for (int i = 0; i < 31; ++i) text += "\xC3\xA9";
  text += "x";
  const size_t m = text.size();
  ASSERT_EQ(m, 502u);
  text += "NEEDLE";
  // Pads the line with 'y' to exactly 1000 bytes.
  text += std::string(1000 - text.size(), 'y');
  Scan scan = scanOne(text, "needle");
  ASSERT_EQ(scan.tally.snippets.size(), 1u);
  const json& snippet = scan.tally.snippets[0];
  // The window starts at 441: 61 bytes before the 6-byte needle and 60 after it.
  EXPECT_EQ(snippet["text"], text.substr(441, 61 + 6 + 60));
  EXPECT_TRUE(snippet["leading"].get<bool>());
  EXPECT_TRUE(snippet["trailing"].get<bool>());
  // 502 - 441 = 61.
  EXPECT_EQ(snippet["hits"][0]["hitStart"], 61);
  EXPECT_EQ(snippet["hits"][0]["offset"], 502);
  // 439 'x' + 31 é + 1 'x' = 471 characters before the hit, so the column is 472.
  EXPECT_EQ(snippet["hits"][0]["column"], 439 + 31 + 1 + 1);
}

// A short line becomes the whole snippet, trimmed of spaces, tabs and the carriage return. leading
// and trailing are true here, where the unit has text before and after the snippet; in the
// one-line text of the next test both are false. The column is 9: four blank characters plus "the
// ", then 1. page is the default 1, and field is null because none was given.
TEST(GrepScanUnit, ShortLineWindowIsTheLineTrimmedOfBlanks) {
  Scan scan = scanOne("before\n \t  the hit here  \r\nafter", "hit");
  ASSERT_EQ(scan.tally.snippets.size(), 1u);
  const json& snippet = scan.tally.snippets[0];
  EXPECT_EQ(snippet["text"], "the hit here");
  EXPECT_TRUE(snippet["leading"].get<bool>());
  EXPECT_TRUE(snippet["trailing"].get<bool>());
  EXPECT_EQ(snippet["hits"][0]["hitStart"], 4);
  EXPECT_EQ(snippet["hits"][0]["line"], 2);
  EXPECT_EQ(snippet["hits"][0]["column"], 9);
  EXPECT_EQ(snippet["page"], 1);
  EXPECT_TRUE(snippet["field"].is_null());
}

// Hits inside one line's window share a snippet; hits on separate lines get separate snippets.
TEST(GrepScanUnit, NearbyHitsMergeIntoOneSnippet) {
  Scan scan = scanOne("one hit and hit two", "hit");
  ASSERT_EQ(scan.tally.snippets.size(), 1u);
  EXPECT_EQ(scan.tally.snippets[0]["hits"].size(), 2u);
  EXPECT_FALSE(scan.tally.snippets[0]["leading"].get<bool>());
  EXPECT_FALSE(scan.tally.snippets[0]["trailing"].get<bool>());

  Scan lines = scanOne("hit one\nhit two", "hit");
  EXPECT_EQ(lines.tally.snippets.size(), 2u);
}

// 25 hits on one line: the snippet keeps 20 and sets hitsTruncated, but matchCount still counts
// all 25. With maxSnippets 1, the second line's snippet is dropped and truncated is set, while
// both matches are still counted.
TEST(GrepScanUnit, HitsPerSnippetAndSnippetsPerEntryAreCapped) {
  std::string many;
  for (int i = 0; i < 25; ++i) many += "ab ";
  Scan scan = scanOne(many, "ab");
  ASSERT_EQ(scan.tally.snippets.size(), 1u);
  EXPECT_EQ(scan.tally.snippets[0]["hits"].size(), 20u);
  EXPECT_TRUE(scan.tally.snippets[0]["hitsTruncated"].get<bool>());
  EXPECT_EQ(scan.tally.matchCount, 25);

  GrepLimits one;
  one.maxSnippets = 1;
  Scan capped = scanOne("ab\nab", "ab", false, false, one);
  EXPECT_EQ(capped.tally.snippets.size(), 1u);
  EXPECT_TRUE(capped.tally.truncated);
  EXPECT_EQ(capped.tally.matchCount, 2);
}

// A third hit beyond the limit sets stop and is not counted. Exactly two hits reach the limit
// without setting stop.
TEST(GrepScanUnit, AHitBeyondMaxMatchesStopsTheWholeScan) {
  GrepLimits two;
  two.maxMatches = 2;
  Scan three = scanOne("x x x", "x", false, false, two);
  EXPECT_EQ(three.tally.matchCount, 2);
  EXPECT_TRUE(three.budget.stop);

  Scan exactly = scanOne("x x", "x", false, false, two);
  EXPECT_EQ(exactly.tally.matchCount, 2);
  EXPECT_FALSE(exactly.budget.stop);  // nothing beyond the limit was found
}

// With a budget of 1 byte, the first 4-byte unit is still scanned whole, because the budget is
// checked only before a unit. The empty unit changes nothing. The third unit finds the budget
// spent, so it sets stop and is not scanned: bytes and count stay as they were.
TEST(GrepScanUnit, BudgetIsCheckedBeforeEachUnitAndAStartedUnitIsScannedWhole) {
  const LiteralPattern pattern("z", false);
  GrepLimits limits;
  limits.maxScanBytes = 1;
  GrepTally tally;
  GrepBudget budget;
  grep_scan_unit({"abcz", nullptr, 1, 0}, pattern, false, limits, tally, budget);
  EXPECT_EQ(budget.bytesScanned, 4);
  EXPECT_EQ(tally.matchCount, 1);
  EXPECT_FALSE(budget.stop);
  grep_scan_unit({"", nullptr, 2, 0}, pattern, false, limits, tally, budget);  // empty: nothing at all
  EXPECT_FALSE(budget.stop);
  grep_scan_unit({"zz", nullptr, 3, 0}, pattern, false, limits, tally, budget);
  EXPECT_TRUE(budget.stop);
  EXPECT_EQ(budget.bytesScanned, 4);
  EXPECT_EQ(tally.matchCount, 1);
}

// The field unit, given page 0, reports a null page. The page unit adds its base of 104 to the hit
// offset.
TEST(GrepScanUnit, BaseOffsetAndFieldsAppearInSnippets) {
  const LiteralPattern pattern("t", false);
  GrepTally tally;
  GrepBudget budget;
  grep_scan_unit({"ant", "title", 0, 0}, pattern, false, GrepLimits{}, tally, budget);
  grep_scan_unit({"t", nullptr, 3, 104}, pattern, false, GrepLimits{}, tally, budget);
  ASSERT_EQ(tally.snippets.size(), 2u);
  EXPECT_EQ(tally.snippets[0]["field"], "title");
  EXPECT_TRUE(tally.snippets[0]["page"].is_null());
  EXPECT_EQ(tally.snippets[1]["hits"][0]["offset"], 104);
  EXPECT_EQ(tally.snippets[1]["page"], 3);
}

}  // namespace
