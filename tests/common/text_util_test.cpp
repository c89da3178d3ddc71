/*
 * Checks the string helpers: splitting on a delimiter, trimming blanks, converting between UTF-8,
 * wide strings and UTF-16, and cutting UTF-8 text at a byte limit without splitting a character.
 * The wide decoder replaces bad input, while the UTF-16 decoder throws on it.
 */
#include "common/text_util.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using Pieces = std::vector<std::string>;

// split_tool and split must agree on every case. A trailing delimiter adds no empty piece, so ","
// gives one empty piece and "" gives none.
TEST(SplitTool, KeepsInnerAndLeadingEmptyPiecesButNoTrailingOne) {
  struct Case {
    const char* text;
    Pieces want;
  } cases[] = {
      {"a,,b", {"a", "", "b"}},
      {"a,b,", {"a", "b"}},
      {",a", {"", "a"}},
      {"", {}},
      {",", {""}},
      {"abc", {"abc"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split_tool(c.text, ','), c.want) << c.text;
    EXPECT_EQ(split(c.text, ','), c.want) << c.text;
  }
}

// The six are space, tab, carriage return, newline, form feed and vertical tab, and blanks between
// words are kept.
TEST(Trim, RemovesTheSixBlankCharacters) {
  EXPECT_EQ(trim(" \t\r\n x y \f\v"), "x y");
  EXPECT_EQ(trim("\f"), "");
  EXPECT_EQ(trim(""), "");
  EXPECT_EQ(trim("abc"), "abc");
}

TEST(Encodings, Utf8ToWideReplacesInvalidBytesAndStopsAtNul) {
  EXPECT_EQ(Utf8ToWide("h\xC3\xA9"), L"h\u00E9");
  // Input after an embedded NUL is dropped, even though the string's length counts it.
  EXPECT_EQ(Utf8ToWide(std::string("ab\0cd", 5)), L"ab");
  EXPECT_EQ(Utf8ToWide("a\xFF" "b"), L"a\uFFFD" L"b");
  EXPECT_EQ(Utf8ToWide("\xE2\x82"), L"\uFFFD\uFFFD");  // truncated sequence
  EXPECT_EQ(Utf8ToWide("\xC0\xAF"), L"\uFFFD\uFFFD");  // overlong slash
  EXPECT_EQ(Utf8ToWide(""), L"");
}

TEST(Encodings, WideRoundTripAndSurrogates) {
  std::string text = "caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80";
  EXPECT_EQ(WideToUtf8(Utf8ToWide(text)), text);
  EXPECT_EQ(WideToUtf8(std::wstring(1, static_cast<wchar_t>(0xD800))), "\xEF\xBF\xBD");
}

// Unlike Utf8ToWide, a lone or unpaired surrogate throws std::range_error with the message checked
// below, while an embedded NUL is carried through.
TEST(Encodings, Utf16leToUtf8IsStrict) {
  EXPECT_EQ(Utf16leToUtf8(u"A\u00E9\u4E2D"), "A\xC3\xA9\xE4\xB8\xAD");
  EXPECT_EQ(Utf16leToUtf8(std::u16string(u"\xD83D\xDE00")), "\xF0\x9F\x98\x80");
  EXPECT_EQ(Utf16leToUtf8(std::u16string(u"a\0b", 3)), std::string("a\0b", 3));
  for (std::u16string bad : {std::u16string(1, u'\xD800'), std::u16string(1, u'\xDC00'),
                             std::u16string(u"\xD800x")}) {
    try {
      Utf16leToUtf8(bad);
      ADD_FAILURE() << "no exception";
    } catch (const std::range_error& e) {
      EXPECT_STREQ(e.what(), "wstring_convert::to_bytes");
    }
  }
}

TEST(Utf8Cut, NeverSplitsACharacter) {
  std::string s = "ab\xE4\xB8\xAD";  // 2 ASCII + one 3-byte character
  EXPECT_EQ(velq::utf8_cut_length(s, 10), 5u);
  EXPECT_EQ(velq::utf8_cut_length(s, 5), 5u);
  EXPECT_EQ(velq::utf8_cut_length(s, 4), 2u);
  EXPECT_EQ(velq::utf8_cut_length(s, 3), 2u);
  EXPECT_EQ(velq::utf8_cut_length(s, 2), 2u);
}

}  // namespace
