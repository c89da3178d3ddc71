/*
 * Table checks of base_name and folder_of on POSIX paths, and of trim_view with its default blank
 * set and with a chosen set.
 */
#include <gtest/gtest.h>

#include "platform/path_name.h"
#include "platform/text_trim.h"

namespace {

using namespace velq::platform;

TEST(PathName, BaseNameAndFolder) {
  struct Case {
    const char* path;
    const char* base;
    const char* folder;
  } cases[] = {
      {"/usr/bin/sh", "sh", "/usr/bin"}, {"sh", "sh", "."},  {"/sh", "sh", "/"},
      {"a/b/", "", "a/b"},               {"", "", "."},      {"dir\\file", "dir\\file", "."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base_name(c.path), c.base) << c.path;
    EXPECT_EQ(folder_of(c.path), c.folder) << c.path;
  }
}

TEST(TextTrim, BlanksOfEitherEndAndChosenSets) {
  EXPECT_EQ(trim_view(" \t\r\n\f\vx y\v\f\n "), "x y");
  EXPECT_EQ(trim_view(" \t \n"), "");
  EXPECT_EQ(trim_view(""), "");
  // Only ' ' is trimmed here, so the form feeds at both ends stay.
  EXPECT_EQ(trim_view("\fline\f ", " "), "\fline\f") << "only the bytes asked for";
}

}  // namespace
