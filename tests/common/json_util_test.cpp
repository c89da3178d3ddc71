/*
 * Tests JSON helpers at two stages of a request. dump_json writes compact text with object keys in
 * byte order and replaces invalid UTF-8 in keys and values, so the result is accepted by the
 * parser where a plain dump() would throw. json_text_shape scans raw text before any parsing and
 * counts nesting depth and values outside strings; json_body_refusal turns those counts into a
 * refusal text naming the limit passed, or an empty string. without_last_read trims the "last
 * read" excerpts that the library puts into parse error messages.
 */
#include "common/json_util.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

TEST(DumpJson, CompactWithKeysInByteOrder) {
  json value = {{"b", 1}, {"a", {{"z", true}, {"Z", nullptr}}}, {"\xC3\xA9", "x"}};
  // Keys sort by byte value, so "Z" (0x5A) comes before "z" (0x7A), and the key made of bytes
  // above 127 comes after every ASCII key.
  EXPECT_EQ(velq::dump_json(value), "{\"a\":{\"Z\":null,\"z\":true},\"b\":1,\"\xC3\xA9\":\"x\"}");
}

TEST(DumpJson, InvalidUtf8IsReplacedInValuesAndKeys) {
  // A cut in the middle of a character, a lone continuation byte, an
  // overlong form: each would make a plain dump() throw.
  json value = {{"text", "ab\xE2\x82"}, {"k\xFF", "\x80"}, {"ok", "\xC0\xAF"}};
  // If dump() stopped throwing on this input, the test would no longer show that dump_json handles
  // the replacement itself, hence ASSERT rather than EXPECT.
  ASSERT_THROW(value.dump(), json::type_error);
  std::string out = velq::dump_json(value);
  // The parser insists on valid UTF-8.
  EXPECT_TRUE(json::accept(out)) << out;
  // Each invalid sequence becomes the three-byte replacement character, both after valid prefix
  // bytes and inside a key.
  EXPECT_NE(out.find("\"text\":\"ab\xEF\xBF\xBD"), std::string::npos) << out;
  EXPECT_NE(out.find("\"k\xEF\xBF\xBD\":\"\xEF\xBF\xBD\""), std::string::npos) << out;
  EXPECT_EQ(out.find('\xFF'), std::string::npos);
  EXPECT_EQ(out.find('\xC0'), std::string::npos);
}

TEST(DumpJson, EscapesControlBytesAndKeepsEmbeddedNul) {
  json value = std::string("a\0b\n\"", 5);
  EXPECT_EQ(velq::dump_json(value), "\"a\\u0000b\\n\\\"\"");
}

}  // namespace

namespace {

// Depth is the most brackets or braces open at once, and values counts each scalar, each container
// and each key. For example, {"a":[1,{"b":[]}]} has four open at the deepest point. Its seven
// values are the outer object, "a", the array, 1, the inner object, "b" and the empty array.
TEST(JsonTextShape, CountsNestingAndValuesOutsideStrings) {
  struct Case {
    const char* text;
    size_t depth;
    size_t values;
  } cases[] = {
      {"", 0, 0},
      {"5", 0, 1},
      {" -1.5e3 ", 0, 1},
      {"[]", 1, 1},
      {"[{},{},{}]", 2, 4},
      {"[1,true,null,\"x\"]", 1, 5},
      {R"({"a":[1,{"b":[]}]})", 4, 7},   // keys count as values
      {R"(["[[[", "\"[["])", 1, 3},      // brackets in strings, an escaped quote
      {R"(["\\", [[]]])", 3, 4},         // an escaped backslash ends before the quote
      {"]]][[", 2, 2},                   // not valid JSON: still a bound
      {"[[[", 3, 3},
      {"[1 2]", 1, 3},                   // a blank ends a scalar
  };
  for (const auto& c : cases) {
    const velq::JsonTextShape shape = velq::json_text_shape(c.text);
    EXPECT_EQ(shape.depth, c.depth) << c.text;
    EXPECT_EQ(shape.values, c.values) << c.text;
  }
}

TEST(JsonTextShape, RefusalsNameTheLimitPassed) {
  // "[[1]]" has depth 2 and 3 values, exactly the limits, so limits are inclusive and the result
  // is empty.
  EXPECT_EQ(velq::json_body_refusal("[[1]]", 2, 3), "");
  EXPECT_EQ(velq::json_body_refusal("[[[1]]]", 2, 100), "nested deeper than 2 levels");
  EXPECT_EQ(velq::json_body_refusal("[1,2,3]", 2, 3), "more than 3 values");
  std::string many = "[";
  // The loop adds kMaxRequestJsonValues minus one objects; with the outer array that reaches the
  // cap, and the extra "{}" makes one more.
  for (size_t i = 0; i + 1 < velq::kMaxRequestJsonValues; ++i) many += "{},";  // with the array: the cap
  // The two-argument call uses kMaxRequestJsonValues as its value limit, and the text shows that
  // limit as 2000000.
  EXPECT_EQ(velq::json_body_refusal(many + "{}]", 64), "more than 2000000 values");
  // Dropping the trailing comma leaves exactly the cap, which is accepted.
  many.pop_back();
  EXPECT_EQ(velq::json_body_refusal(many + "]", 64), "");
}

// Each "; last read: '...'" excerpt is removed. The second case keeps only the final expected
// clause, while the third shows that an expected clause ending the excerpt goes with it. The
// fourth removes the quoted number after "parsing", and the fifth, which has no excerpt, passes
// through unchanged.
TEST(JsonUtil, ErrorTextKeepsTheKindAndDropsABodyExcerptWhateverItHolds) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"[json.exception.parse_error.101] parse error at line 1, column 5: syntax error while parsing value - invalid "
       "literal; last read: 'sk-x'",
       "[json.exception.parse_error.101] parse error at line 1, column 5: syntax error while parsing value - invalid "
       "literal"},
      {"[json.exception.parse_error.101] parse error at line 1, column 9: syntax error while parsing object - invalid "
       "literal; last read: 'a'; expected end of input'; expected '}'",
       "[json.exception.parse_error.101] parse error at line 1, column 9: syntax error while parsing object - invalid "
       "literal; expected '}'"},
      {"x; last read: 'evil; expected made up'", "x"},
      {"[json.exception.out_of_range.406] number overflow parsing '1e400'",
       "[json.exception.out_of_range.406] number overflow"},
      {"[json.exception.type_error.302] type must be number, but is string",
       "[json.exception.type_error.302] type must be number, but is string"},
  };
  for (const auto& c : cases) EXPECT_EQ(velq::without_last_read(c.in), c.out);
}

}  // namespace
