/*
 * Checks scan_store_items, which reads a group store text in the exact compact form dump_json
 * writes and returns, per item, a stub holding only its string key and the bytes that item takes
 * when written again. Any other text gives no scan at all, so the caller reads the file whole
 * instead. bytes_of finds a stub's size by the stub's address.
 */
#include "library/group_store_scan.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "common/json_util.h"

namespace {

using nlohmann::json;
namespace qr = quillmere_rpc;

// Wraps the text in a stream, as the scanner reads from one.
std::optional<qr::StoreItemScan> scan(const std::string& text) {
  std::istringstream in(text);
  return qr::scan_store_items(in);
}

// What the service writes is scanned: every item's key, and its bytes as
// writing it again takes them (the size test of a change counts on that).
TEST(GroupStoreScan, ItemsAsWrittenGiveTheirKeysAndExactSizes) {
  struct Case {
    const char* what;
    json items;
  } cases[] = {
      {"no items", json::array()},
      {"plain", {{{"key", "A"}, {"title", "t"}}, {{"key", "B"}}}},
      {"escapes and non-ASCII",
       {{{"key", "q\"uo\\te\t\x01 caf\xc3\xa9"}, {"title", "quote \" slash \\ / tab \t \x1f"}}}},
      {"broken UTF-8 (written replaced)", {{{"key", "C"}, {"title", "bad \xff\xfe end"}}}},
      {"numbers and literals", {{{"n", {1, -2, 3.25, 1e300, 0.1}}, {"key", "D"}, {"b", {true, false, nullptr}}}}},
      {"nested, with a nested key", {{{"a", {{"key", "inner"}, {"b", json::array({json::object()})}}}, {"key", "E"}}}},
      {"no key, or one that is no string", {{{"title", "x"}}, {{"key", 5}}, {{"key", {{"k", "v"}}}}}},
  };
  for (const auto& c : cases) {
    // The text is made by the writer itself, so every case is in the written form by construction.
    const std::string text = velq::dump_json({{"items", c.items}});
    const auto got = scan(text);
    ASSERT_TRUE(got) << c.what << ": " << text;
    ASSERT_EQ(got->stubs.size(), c.items.size()) << c.what;
    for (size_t i = 0; i < c.items.size(); ++i) {
      const json& item = c.items[i];
      const auto key = item.find("key");
      // The stub keeps the key only when it is a string; otherwise it is an empty object.
      const json stub = key != item.end() && key->is_string() ? json{{"key", *key}} : json::object();
      EXPECT_EQ(got->stubs[i], stub) << c.what << " item " << i;
      EXPECT_EQ(got->bytes[i], velq::dumped_json_bytes(item)) << c.what << " item " << i;
      EXPECT_EQ(got->bytes_of(&got->stubs[i]), got->bytes[i]);
    }
    const json other = json::object();
    // An empty object equal to the no-key stubs is still not found, so bytes_of goes by address,
    // not value.
    EXPECT_FALSE(got->bytes_of(&other)) << "an item that is not one of the stubs";
  }
}

// Anything the writer would not have written is left to the full reading:
// the sizes of its items could differ from what writing them again takes.
TEST(GroupStoreScan, TextNotInTheWrittenFormIsNotScanned) {
  const char* texts[] = {
      "",
      "{\"items\":[",
      "{\"items\": []}",
      "{\"items\":[{\"key\": \"A\"}]}",
      "{\"items\":[{\"key\":\"A\"}]}\n",
      "{\"items\":[1]}",
      "{\"items\":[{\"key\":\"A\"},]}",
      "{\"items\":[,{\"key\":\"A\"}]}",
      "{\"items\":[{\"key\":\"A\"}{\"key\":\"B\"}]}",
      "{\"items\":[],\"other\":1}",
      "{\"items\":[{\"key\":\"a\\/b\"}]}",
      "{\"items\":[{\"key\":\"caf\\u00e9\"}]}",
      "{\"items\":[{\"key\":\"A\" }]}",
      "{\"items\":[{\"key\":\"A\"\"B\"}]}",
      "{\"items\":[{\"key\":\"A\"}]}]}",
      "[{\"key\":\"A\"}]",
  };
  for (const char* text : texts) EXPECT_FALSE(scan(text)) << text;
  EXPECT_TRUE(scan("{\"items\":[{\"key\":\"tab\\u0009\"}]}")) << "control characters are written as \\u00XX";
}

}  // namespace
