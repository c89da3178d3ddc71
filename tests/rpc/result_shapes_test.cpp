// Years of date texts, creators as objects, summary items, and "health".

#include "rpc/result_shapes.h"

#include <gtest/gtest.h>

#include "common/json_util.h"
#include "rpc/health.h"

namespace {

using nlohmann::json;

// year_of takes the first four-character run of ASCII digits whose value lies in 1000..3000 and
// returns 0 when none does. For example, in "3001-2999" the window 3001 is out of range, so 2999
// is taken; "12345" yields its first window, 1234; the full-width digits before 1850 are not
// counted as digits.
TEST(YearOf, FirstFourDigitWindowInRange) {
  struct Case {
    const char* text;
    int32_t year;
  } cases[] = {
      {"Spring 1999", 1999}, {"0999", 0},         {"12345", 1234},     {"3001-2999", 2999},
      {"999", 0},            {"", 0},             {"1000", 1000},      {"3000", 3000},
      {"x30001", 3000},      {"2021-05-01", 2021}, {"９９９９ 1850", 1850}, {"0000 0999 1", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quillmere_rpc::year_of(c.text), c.year) << c.text;
  }
  // year_json gives the same year as a JSON number, or null where year_of would give 0.
  EXPECT_EQ(quillmere_rpc::year_json("in 1984"), json(1984));
  EXPECT_TRUE(quillmere_rpc::year_json("no year").is_null());
}

// String creators become author objects, including the empty string; objects pass through
// unchanged; numbers, null and nested arrays are dropped. Input that is not an array gives an
// empty array.
TEST(CreatorsAsObjects, StringsBecomeAuthorsObjectsStayOthersGo) {
  json creators = {"A", {{"lastName", "B"}}, 5, nullptr, json::array({"C"}), ""};
  EXPECT_EQ(quillmere_rpc::creators_as_objects(creators),
            json({{{"creatorType", "author"}, {"name", "A"}},
                  {{"lastName", "B"}},
                  {{"creatorType", "author"}, {"name", ""}}}));
  EXPECT_EQ(quillmere_rpc::creators_as_objects("A"), json::array());
  EXPECT_EQ(quillmere_rpc::creators_as_objects(json::object()), json::array());
}

// Relevance is rounded to four decimals: 1.23456 becomes 1.2346 and -2.00004 becomes -2.0. A
// missing title defaults to "", missing creators to [], and "year" is left out when publishTime
// yields none. A publishTime that is not a string throws json::type_error. The expected texts list
// keys alphabetically, as nlohmann's object order gives.
TEST(SummaryFromMeta, FieldsDefaultsAndRounding) {
  json record = {{"key", "K1"}, {"title", "T"}, {"creators", {"Ada"}}, {"publishTime", "May 2003"}};
  EXPECT_EQ(velq::dump_json(quillmere_rpc::summary_from_meta(record, 1.23456)),
            R"({"authors":["Ada"],"id":"K1","itemType":"document","relevance":1.2346,"title":"T",)"
            R"("type":"item","year":2003})");
  json bare = {{"key", "K2"}};
  json summary = quillmere_rpc::summary_from_meta(bare, -2.00004);
  EXPECT_EQ(velq::dump_json(summary),
            R"({"authors":[],"id":"K2","itemType":"document","relevance":-2.0,"title":"","type":"item"})");
  EXPECT_FALSE(summary.contains("year"));
  EXPECT_DOUBLE_EQ(quillmere_rpc::summary_from_meta(bare, 0.5)["relevance"].get<double>(), 0.5);
  EXPECT_THROW(quillmere_rpc::summary_from_meta({{"key", "K"}, {"publishTime", 2001}}, 0), json::type_error);
}

// boot_time is fixed after its first call, so uptime is a whole-second integer that never
// decreases between calls; the params are ignored.
TEST(Health, StatusVersionAndWholeSecondsSinceTheFirstCall) {
  json first = quillmere_rpc::rpc_health(json::object());
  EXPECT_EQ(first["status"], "ok");
  EXPECT_EQ(first["version"], "4.2.0");
  ASSERT_TRUE(first["uptimeSec"].is_number_integer());
  EXPECT_GE(first["uptimeSec"].get<int64_t>(), 0);
  EXPECT_EQ(quillmere_rpc::boot_time(), quillmere_rpc::boot_time());
  json later = quillmere_rpc::rpc_health({{"ignored", 1}});
  EXPECT_GE(later["uptimeSec"].get<int64_t>(), first["uptimeSec"].get<int64_t>());
}

}  // namespace
