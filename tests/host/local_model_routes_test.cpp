// Error texts of "/checkNetwork" name the kind of error without quoting the body.

#include "host/local_model_routes.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

TEST(LocalModelRoutes, ParseErrorsLoseTheQuotedInput) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"[json.exception.parse_error.101] parse error at line 1, column 2: syntax error while parsing value - invalid "
       "literal; last read: 'no'",
       "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error while parsing value - invalid "
       "literal"},
      {"x - unexpected end of input; last read: '{\"a'; expected '}'", "x - unexpected end of input; expected '}'"},
      {"[json.exception.type_error.302] type must be string, but is number",
       "[json.exception.type_error.302] type must be string, but is number"},
  };
  for (const auto& c : cases) EXPECT_EQ(velq::without_last_read(c.in), c.out);
  // What the library really writes for a body that is not JSON.
  try {
    (void)nlohmann::json::parse("not json secret");
    FAIL();
  } catch (const std::exception& e) {
    std::string text = velq::without_last_read(e.what());
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    EXPECT_EQ(text.find("not"), std::string::npos) << text;
    EXPECT_NE(text.find("parse error"), std::string::npos) << text;
  }
}

}  // namespace
