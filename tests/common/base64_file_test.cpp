/*
 * Tests the base64 decoder and the file conversion built on it. The decoder accepts only the
 * standard alphabet, with padding optional but complete when present and no whitespace anywhere.
 * convert_base64_to_exe writes the decoded bytes as a mode 0755 file and returns 0, or returns -1
 * on any failure.
 */
#include "common/base64_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/file_system.h"
#include "support/temp_dir.h"

namespace {

using velq::test::read_file;
using velq::test::TempDir;
using velq::test::write_file;

TEST(Base64Decode, StrictAlphabetAndPadding) {
  struct Case {
    const char* text;
    // The empty input decodes to an empty string, not nullopt. "+/+/" uses the last two alphabet
    // letters, 62 and 63, whose bits 111110 111111 111110 111111 regroup into the bytes fb ff bf.
    std::optional<std::string> want;
  } cases[] = {
      {"", std::string()},
      {"TWFu", std::string("Man")},
      {"TWE=", std::string("Ma")},
      {"TWE", std::string("Ma")},  // padding is optional
      {"TQ==", std::string("M")},
      {"TQ", std::string("M")},
      {"+/+/", std::string("\xfb\xff\xbf")},
      {"TWFuT", std::nullopt},  // length % 4 == 1
      {"TWE=\n", std::nullopt},
      {"TW\nFu", std::nullopt},
      {"TW-u", std::nullopt},  // URL-safe alphabet is not ours
      {"TQ=", std::nullopt},   // incomplete padding
      {"T===", std::nullopt},
      {"=TWF", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(velq::base64_decode(c.text), c.want) << '"' << c.text << '"';
}

TEST(ConvertBase64ToExe, DecodesIntoAnExecutableFile) {
  TempDir dir;
  write_file(dir / "prog.b64", "IyEvYmluL3NoCg==");
  write_file(dir / "prog", "old content");
  // An existing destination is replaced, not appended to.
  EXPECT_EQ(convert_base64_to_exe((dir / "prog.b64").string(), (dir / "prog").string()), 0);
  EXPECT_EQ(read_file(dir / "prog"), "#!/bin/sh\n");
  EXPECT_EQ(velq::platform::mode_of((dir / "prog").string()), 0755);
  // Only prog.b64 and prog remain, so no temporary file used while writing is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);  // no temporary left

  // An empty source is valid and yields an empty executable.
  write_file(dir / "empty.b64", "");
  EXPECT_EQ(convert_base64_to_exe((dir / "empty.b64").string(), (dir / "empty").string()), 0);
  EXPECT_EQ(read_file(dir / "empty"), "");
}

TEST(ConvertBase64ToExe, TrailingLineFeedDoesNotDecode) {
  TempDir dir;
  // One trailing line feed makes the whole text undecodable: the message goes to stdout and no
  // destination is created.
  write_file(dir / "a.b64", "IyEvYmluL3NoCg==\n");
  testing::internal::CaptureStdout();
  EXPECT_EQ(convert_base64_to_exe((dir / "a.b64").string(), (dir / "a").string()), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "could not decode.\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "a"));
}

TEST(ConvertBase64ToExe, UnwritableDestinationOrMissingSourceFails) {
  TempDir dir;
  write_file(dir / "a.b64", "TWFu");
  // A destination inside a missing folder and a missing source both fail with -1.
  EXPECT_EQ(convert_base64_to_exe((dir / "a.b64").string(), (dir / "no-such-folder" / "a").string()), -1);
  EXPECT_EQ(convert_base64_to_exe((dir / "missing.b64").string(), (dir / "b").string()), -1);
}

}  // namespace
