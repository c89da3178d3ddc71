// Parameter reading: which JSON values count as integers, booleans and
// strings, clamping at the edges of 64 bits, and the error texts.

#include "common/json_params.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using nlohmann::json;
using velq::ParamError;

// Bounds of int64_t, used as clamp ranges and as extreme inputs in the cases below.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// Each case is read under key "k" with default 10 and range [1, 50]. Integers outside the range
// are clamped to the nearer end, and every non-integer JSON type gives the default. For example,
// 51 gives 50 and -7 gives 1, and 2^63 stored as an unsigned JSON number gives 50 instead of
// turning negative.
TEST(IntParam, OnlyJsonIntegersCountAndAreClamped) {
  struct Case {
    json value;
    int64_t want;
  } cases[] = {
      {5, 5},
      {1, 1},
      {50, 50},
      {0, 1},                                  // below the range
      {-7, 1},
      {51, 50},                                // above the range
      {json(uint64_t{1} << 63), 50},           // unsigned past int64 max
      {json(std::numeric_limits<uint64_t>::max()), 50},
      {json(kMin), 1},
      {4294967297LL, 50},                      // would wrap to 1 as a 32-bit int
      {true, 10},                              // booleans are not integers
      {false, 10},
      {2.5, 10},                               // nor are floats, integral or not
      {7.0, 10},
      {"7", 10},
      {json::array({7}), 10},
      {json::object({{"k", 7}}), 10},
      {nullptr, 10},
  };
  for (const auto& c : cases) {
    json params = {{"k", c.value}};
    // The dumped value labels the failing case, since the loop would otherwise report the same
    // line for all of them.
    EXPECT_EQ(velq::int_param(params, "k", 10, 1, 50), c.want) << c.value.dump();
  }
  // An empty object has no "k", so the result is the default, the same as a wrongly typed value.
  EXPECT_EQ(velq::int_param(json::object(), "k", 10, 1, 50), 10);
}

TEST(IntParam, FullRangeKeepsExtremesAndFallbackIsReturnedAsGiven) {
  json params = {{"big", json(std::numeric_limits<uint64_t>::max())},
                 {"max", kMax},
                 {"min", kMin}};
  // The uint64 maximum does not fit in int64 and would read as -1 if reinterpreted, so it is
  // clamped to kMax.
  EXPECT_EQ(velq::int_param(params, "big", 0, kMin, kMax), kMax);
  EXPECT_EQ(velq::int_param(params, "max", 0, kMin, kMax), kMax);
  EXPECT_EQ(velq::int_param(params, "min", 0, kMin, kMax), kMin);
  // A sentinel outside the range survives: "up to the end" style defaults.
  EXPECT_EQ(velq::int_param(params, "absent", -1, 0, 100), -1);
}

// Params that are not an object behave as if the key were absent in every reader. This holds even
// for the string "k", whose content equals the key name, and require_string still throws because
// nothing is found.
TEST(Params, NonObjectParamsHaveNoMembers) {
  for (const json& params : {json(nullptr), json::array({1, 2}), json("k"), json(3)}) {
    EXPECT_EQ(velq::int_param(params, "k", 4, 0, 9), 4) << params.dump();
    EXPECT_TRUE(velq::bool_param(params, "k", true));
    EXPECT_EQ(velq::string_param(params, "k", "d"), "d");
    EXPECT_TRUE(velq::string_array_param(params, "k").empty());
    EXPECT_THROW(velq::require_string(params, "k"), ParamError);
  }
}

// Null falls back to the default like an absent key. Numbers, the string "true" and arrays each
// throw kWrongType with the key and a fixed text.
TEST(BoolParam, TakesOnlyBooleans) {
  json params = {{"t", true}, {"f", false}, {"n", nullptr}};
  EXPECT_TRUE(velq::bool_param(params, "t", false));
  EXPECT_FALSE(velq::bool_param(params, "f", true));
  EXPECT_TRUE(velq::bool_param(params, "n", true));
  EXPECT_FALSE(velq::bool_param(params, "absent", false));
  for (const json& bad : {json(0), json(1), json("true"), json(1.0), json::array()}) {
    json p = {{"wholeWord", bad}};
    try {
      velq::bool_param(p, "wholeWord", false);
      // ADD_FAILURE records the failure without leaving the loop, so the remaining bad values are
      // still checked.
      ADD_FAILURE() << "accepted " << bad.dump();
    } catch (const ParamError& e) {
      EXPECT_EQ(e.kind(), ParamError::Kind::kWrongType);
      EXPECT_EQ(e.key(), "wholeWord");
      EXPECT_STREQ(e.what(), "Invalid parameter: wholeWord must be a boolean");
    }
  }
}

// Present strings come back byte for byte, including empty ones and bytes above 127. Null and
// absent give the default, and a number throws.
TEST(StringParam, DefaultsForAbsentAndNullRefusesOtherTypes) {
  json params = {{"s", "x\xC3\xA9"}, {"empty", ""}, {"n", nullptr}, {"num", 3}};
  EXPECT_EQ(velq::string_param(params, "s", "d"), "x\xC3\xA9");
  // For string_param an empty string is a real value; require_string below treats it as missing.
  EXPECT_EQ(velq::string_param(params, "empty", "d"), "");
  EXPECT_EQ(velq::string_param(params, "n", "d"), "d");
  EXPECT_EQ(velq::string_param(params, "absent", ""), "");
  EXPECT_THROW(velq::string_param(params, "num", "d"), ParamError);
}

// require_string reports absent, null and empty as kMissing, and any other non-string type as
// kWrongType, each with a text naming only the key.
TEST(RequireString, MissingAndWrongTypeHaveTheirOwnTexts) {
  json params = {{"id", "ABC"}, {"empty", ""}, {"n", nullptr}, {"num", 12}, {"arr", {"a"}}};
  EXPECT_EQ(velq::require_string(params, "id"), "ABC");
  struct Case {
    const char* key;
    ParamError::Kind kind;
    const char* text;
  } cases[] = {
      {"absent", ParamError::Kind::kMissing, "Missing required parameter: absent"},
      {"n", ParamError::Kind::kMissing, "Missing required parameter: n"},
      {"empty", ParamError::Kind::kMissing, "Missing required parameter: empty"},
      {"num", ParamError::Kind::kWrongType, "Invalid parameter: num must be a non-empty string"},
      {"arr", ParamError::Kind::kWrongType, "Invalid parameter: arr must be a non-empty string"},
  };
  for (const auto& c : cases) {
    try {
      velq::require_string(params, c.key);
      ADD_FAILURE() << "accepted " << c.key;
    } catch (const ParamError& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.key;
      EXPECT_EQ(e.key(), c.key);
      EXPECT_STREQ(e.what(), c.text);
    }
  }
}

TEST(RequireString, ErrorTextNeverEchoesTheValue) {
  json params = {{"token", 123456789}};
  try {
    velq::require_string(params, "token");
    ADD_FAILURE();
  } catch (const ParamError& e) {
    // The digits of the value must not appear anywhere in the message text.
    EXPECT_EQ(std::string(e.what()).find("123456789"), std::string::npos);
  }
}

// Order, duplicates and empty strings are kept as given. Null, an empty array and an absent key
// all give an empty vector.
TEST(StringArrayParam, KeepsOrderAndRefusesMixedArrays) {
  json params = {{"tags", {"b", "a", "", "b"}}, {"none", nullptr}, {"empty", json::array()}};
  EXPECT_EQ(velq::string_array_param(params, "tags"),
            (std::vector<std::string>{"b", "a", "", "b"}));
  EXPECT_TRUE(velq::string_array_param(params, "none").empty());
  EXPECT_TRUE(velq::string_array_param(params, "empty").empty());
  EXPECT_TRUE(velq::string_array_param(params, "absent").empty());
  // The bad values are a bare string, an array mixing a string with a number, an array holding
  // null, and an object; each throws the same text.
  for (const json& bad : {json("a"), json({"a", 1}), json({"a", nullptr}), json::object()}) {
    json p = {{"tags", bad}};
    try {
      velq::string_array_param(p, "tags");
      ADD_FAILURE() << "accepted " << bad.dump();
    } catch (const ParamError& e) {
      EXPECT_STREQ(e.what(), "Invalid parameter: tags must be an array of strings");
    }
  }
}

}  // namespace
