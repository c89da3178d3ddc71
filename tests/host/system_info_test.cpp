/*
 * Tests how a device id is derived and how wide environment values are read. device_id_for turns a
 * machine id into 64 lowercase hex characters: equal input gives an equal id, a one-character
 * change gives a different id, and the raw id never appears in it. With no machine id, or an empty
 * one, device_id_or_fallback gives "unknown-windows". getUniqueID returns one of these two forms,
 * and the same value on each call.
 */
#include "host/system_info.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

TEST(DeviceId, AppSpecificHashOfTheMachineId) {
  std::string id = velq::device_id_for("0123456789abcdef0123456789abcdef");
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{64}"))) << id;
  EXPECT_EQ(id, velq::device_id_for("0123456789abcdef0123456789abcdef"));  // stable
  EXPECT_NE(id, velq::device_id_for("0123456789abcdef0123456789abcdee"));
  EXPECT_EQ(id.find("0123456789abcdef"), std::string::npos);  // the raw id never shows
}

TEST(DeviceId, FallbackWithoutAMachineId) {
  EXPECT_EQ(velq::device_id_or_fallback(std::nullopt), "unknown-windows");
  EXPECT_EQ(velq::device_id_or_fallback(""), "unknown-windows");
}

TEST(GetUniqueID, IsAHashOrTheFallback) {
  std::string id = getUniqueID();
  EXPECT_TRUE(id == "unknown-windows" || std::regex_match(id, std::regex("[0-9a-f]{64}"))) << id;
  EXPECT_EQ(id, getUniqueID());
}

TEST(GetEnvW, ReadsValuesAsWideText) {
  // setenv is safe here: no other thread of this test program reads the
  // environment at this point.
  ::setenv("VELQ_TEST_WIDE", "caf\xc3\xa9", 1);
  ::setenv("VELQ_TEST_EMPTY", "", 1);
  EXPECT_EQ(GetEnvW(L"VELQ_TEST_WIDE"), L"caf\u00e9");
  EXPECT_EQ(GetEnvW(L"VELQ_TEST_EMPTY"), L"");
  // An empty variable and an unset one both read as an empty wide string, so a caller cannot tell
  // them apart.
  EXPECT_EQ(GetEnvW(L"VELQ_TEST_UNSET_NAME"), L"");
  ::unsetenv("VELQ_TEST_WIDE");
  ::unsetenv("VELQ_TEST_EMPTY");
}

}  // namespace
