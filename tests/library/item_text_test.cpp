// An item's text from its pages, and the byte slices it is read in: paging
// to the end, offsets and limits at and past the edges, and cuts that would
// fall inside a UTF-8 character.

#include "library/item_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

using nlohmann::json;
using velq::slice_text;

json pages(std::initializer_list<const char*> texts) {
  json out = json::array();
  int number = 1;
  for (const char* text : texts) out.push_back({{"pageNo", number++}, {"text", text}});
  return out;
}

TEST(JoinPageTexts, SeparatorOnlyAfterText) {
  struct Case {
    json pages;
    std::string text;
  } cases[] = {
      {pages({"a", "", "b"}), "a\n\n\n\nb"},  // an empty page after text adds one separator
      {pages({"", "", "a"}), "a"},            // leading empty pages add nothing
      {pages({"a", "b", ""}), "a\n\nb\n\n"},
      {pages({""}), ""},
      {json::array(), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(velq::join_page_texts(c.pages), c.text) << c.pages.dump();
}

TEST(JoinPageTexts, APageWithoutStringTextIsATypeError) {
  EXPECT_THROW(velq::join_page_texts(json::array({{{"pageNo", 1}, {"text", 5}}})), json::exception);
  EXPECT_THROW(velq::join_page_texts(json::array({{{"pageNo", 1}}})), json::exception);
}

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

TEST(SliceText, PagesThroughAnAsciiText) {
  const std::string text = "hello world!";  // 12 bytes
  struct Case {
    int64_t offset, limit;
    const char* slice;
    int64_t offsetOut, next;  // next -1: nothing left
  } cases[] = {
      {0, 5, "hello", 0, 5},
      {5, 5, " worl", 5, 10},
      {10, 5, "d!", 10, -1},
      {0, 0, "hello world!", 0, -1},     // 0: to the end
      {3, -1, "lo world!", 3, -1},       // negative: to the end
      {0, 12, "hello world!", 0, -1},    // exactly the rest
      {11, 1, "!", 11, -1},
      {12, 5, "", 12, -1},               // at the end
      {40, 5, "", 40, -1},               // past the end keeps its offset
      {kMax, kMax, "", kMax, -1},        // 64-bit values do not wrap
      {0, kMax, "hello world!", 0, -1},
      {1, kMax, "ello world!", 1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + "/" + std::to_string(c.limit));
    velq::TextSlice slice = slice_text(text, c.offset, c.limit);
    EXPECT_EQ(slice.text, c.slice);
    EXPECT_EQ(slice.offset, c.offsetOut);
    EXPECT_EQ(slice.nextOffset, c.next);
  }
}

TEST(SliceText, CutsNeverFallInsideACharacter) {
  // a | ñ (2 bytes) | b | € (3 bytes) | c | 𝄞 (4 bytes): bytes 0 1-2 3 4-6 7 8-11
  const std::string text = "a\xC3\xB1" "b\xE2\x82\xAC" "c\xF0\x9D\x84\x9E";
  ASSERT_EQ(text.size(), 12u);
  struct Case {
    int64_t offset, limit;
    size_t begin, end;  // the slice as byte positions of text
    int64_t next;
  } cases[] = {
      {0, 2, 0, 1, 1},     // the end would cut ñ: it moves back
      {0, 3, 0, 3, 3},
      {2, 3, 1, 4, 4},     // an offset inside ñ reads from its start
      {4, 1, 4, 7, 7},     // a limit shorter than € still yields all of €
      {5, 1, 4, 7, 7},
      {6, 2, 4, 7, 7},     // from inside €, two bytes: € alone
      {8, 2, 8, 12, -1},   // 𝄞 longer than the limit, and the last character
      {9, 0, 8, 12, -1},
      {11, 100, 8, 12, -1},
      {4, 4, 4, 8, 8},
      {4, 6, 4, 8, 8},     // would cut 𝄞 after its second byte
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + "/" + std::to_string(c.limit));
    velq::TextSlice slice = slice_text(text, c.offset, c.limit);
    EXPECT_EQ(slice.text, text.substr(c.begin, c.end - c.begin));
    EXPECT_EQ(slice.offset, static_cast<int64_t>(c.begin));
    EXPECT_EQ(slice.nextOffset, c.next);
  }
}

TEST(SliceText, PagingWithAnyLimitReadsEveryByteOnceAndMovesOn) {
  const std::string text = "\xE2\x82\xAC" "ab\xC3\xB1\xF0\x9D\x84\x9E" "x\xE2\x82\xAC";
  for (int64_t limit = 1; limit <= 8; ++limit) {
    std::string read;
    int64_t offset = 0;
    for (int guard = 0; offset >= 0 && guard < 100; ++guard) {
      velq::TextSlice slice = slice_text(text, offset, limit);
      ASSERT_EQ(slice.offset, offset) << limit;  // nextOffset is always a boundary
      read += slice.text;
      ASSERT_TRUE(slice.nextOffset < 0 || slice.nextOffset > offset) << limit;
      offset = slice.nextOffset;
    }
    EXPECT_EQ(read, text) << limit;
  }
}

TEST(SliceText, StrayContinuationBytesAreCutLikeSingleBytes) {
  // Damaged text: a lead whose character is cut short, then continuation
  // bytes that no lead claims, then a truncated character at the end.
  const std::string text = "\xE2\x82" "a\x80\x80\x80\x80\x80\x80z\xF0\x9D";
  EXPECT_EQ(slice_text(text, 6, 1).offset, 6);  // a stray byte starts itself
  EXPECT_EQ(slice_text(text, 6, 1).text, "\x80");
  EXPECT_EQ(slice_text(text, 1, 1).offset, 0);  // inside the short character
  EXPECT_EQ(slice_text(text, 1, 1).text, "\xE2\x82");
  EXPECT_EQ(slice_text(text, 11, 1).offset, 10);
  EXPECT_EQ(slice_text(text, 11, 1).nextOffset, -1);
  for (int64_t limit = 1; limit <= 4; ++limit) {
    std::string read;
    for (int64_t offset = 0; offset >= 0;) {
      velq::TextSlice s = slice_text(text, offset, limit);
      ASSERT_EQ(s.offset, offset) << limit;
      read += s.text;
      ASSERT_TRUE(s.nextOffset < 0 || s.nextOffset > offset) << limit;
      offset = s.nextOffset;
    }
    EXPECT_EQ(read, text) << limit;
  }
}

}  // namespace
