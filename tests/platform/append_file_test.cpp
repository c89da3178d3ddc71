/*
 * Tests the platform append-only file and its helpers: open returns 0 or an errno value, a
 * reopened file resumes at its end, truncate moves the append point, rename_durably moves the file
 * into place, and remove_file treats a missing file as removed. It also checks that a directory or
 * a missing parent folder is refused.
 */
#include "platform/append_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using velq::platform::AppendFile;
using velq::test::read_file;
using velq::test::TempDir;

TEST(AppendFile, GrowsAcrossReopensTruncatesAndMovesIntoPlace) {
  TempDir dir;
  const std::string path = (dir / "x.partial").string();
  const std::string target = (dir / "x.bin").string();
  {
    AppendFile f;
    ASSERT_EQ(f.open(path, 0600), 0);
    EXPECT_EQ(f.size(), 0u);
    ASSERT_EQ(f.append("hello ", 6), 0);
    ASSERT_EQ(f.close(), 0);
  }
  AppendFile f;
  ASSERT_EQ(f.open(path, 0600), 0);
  EXPECT_EQ(f.size(), 6u);  // a reopened file resumes at its end
  ASSERT_EQ(f.append("world", 5), 0);
  EXPECT_EQ(f.size(), 11u);
  ASSERT_EQ(f.truncate(5), 0);
  ASSERT_EQ(f.append("!", 1), 0);  // appends go after the new end
  ASSERT_EQ(f.sync(), 0);
  ASSERT_EQ(f.close(), 0);
  EXPECT_EQ(read_file(path), "hello!");
  EXPECT_EQ(velq::platform::regular_file_size(path), 6u);

  // After the rename the partial path no longer exists and the target holds the bytes written.
  ASSERT_EQ(velq::platform::rename_durably(path, target), 0);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(read_file(target), "hello!");
  EXPECT_EQ(velq::platform::remove_file(target), 0);
  EXPECT_EQ(velq::platform::remove_file(target), 0);  // already gone counts as removed
}

TEST(AppendFile, RefusesWhatIsNotARegularFile) {
  TempDir dir;
  AppendFile f;
  EXPECT_NE(f.open(dir.str(), 0600), 0);
  EXPECT_FALSE(f.is_open());
  EXPECT_EQ(f.open((dir / "missing" / "x").string(), 0600), ENOENT);
  // regular_file_size gives a value that tests false for a directory or a missing path.
  EXPECT_FALSE(velq::platform::regular_file_size(dir.str()));
  EXPECT_FALSE(velq::platform::regular_file_size((dir / "missing").string()));
  // The earlier failed opens left f without a file, so append reports EBADF.
  EXPECT_EQ(f.append("x", 1), EBADF);
}

}  // namespace
