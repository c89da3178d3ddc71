/*
 * Checks make_folder_private, which reports an Outcome, the old mode and an errno value. A folder
 * the caller owns is narrowed to 0700 when group or others hold any permission, and left as it is
 * otherwise. A symlinked folder has its target changed. A folder owned by someone else is never
 * touched, and a missing path or a file fails with its errno.
 */
#include "platform/private_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/file_system.h"
#include "support/temp_dir.h"

namespace {

using velq::platform::make_folder_private;
using velq::platform::mode_of;
using Outcome = velq::platform::PrivateFolderResult::Outcome;
using velq::test::TempDir;

TEST(PrivateFolder, OwnFoldersOpenToOthersAreNarrowed) {
  struct Case {
    mode_t mode;
    Outcome outcome;
  } cases[] = {
      {0755, Outcome::Narrowed}, {0750, Outcome::Narrowed},       {0701, Outcome::Narrowed},
      {0777, Outcome::Narrowed}, {0700, Outcome::AlreadyPrivate}, {0500, Outcome::AlreadyPrivate},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto folder = (dir / "root").string();
    // The folder is made first and its mode then set with chmod, because mkdir's mode is reduced
    // by the umask.
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
    auto r = make_folder_private(folder);
    EXPECT_EQ(r.outcome, c.outcome) << std::oct << c.mode;
    EXPECT_EQ(r.old_mode, c.mode) << std::oct << c.mode;
    // A folder already closed to others keeps its mode, even an odd one.
    EXPECT_EQ(mode_of(folder), c.outcome == Outcome::Narrowed ? 0700 : static_cast<int>(c.mode)) << std::oct << c.mode;
  }
}

TEST(PrivateFolder, SymlinkedRootNarrowsItsTarget) {
  TempDir dir;
  auto target = (dir / "elsewhere").string();
  ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(target.c_str(), 0755), 0);
  std::filesystem::create_directory_symlink(target, dir / "root");
  EXPECT_EQ(make_folder_private((dir / "root").string()).outcome, Outcome::Narrowed);
  // The mode change lands on the link's target folder.
  EXPECT_EQ(mode_of(target), 0700);
}

TEST(PrivateFolder, OtherUsersFoldersAreLeftAlone) {
  TempDir dir;
  // When not running as root, "/" serves as a folder the caller does not own.
  std::string folder = "/";
  if (::geteuid() == 0) {
    // As root, make a folder that belongs to someone else.
    folder = (dir / "theirs").string();
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    // Ownership passes to another uid, so the effective user (root) no longer owns the folder.
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  }
  int before = mode_of(folder);
  EXPECT_EQ(make_folder_private(folder).outcome, Outcome::NotOwned);
  // Refused folders keep exactly their earlier mode.
  EXPECT_EQ(mode_of(folder), before);
}

TEST(PrivateFolder, MissingFoldersAndFilesFail) {
  TempDir dir;
  velq::test::write_file(dir / "file", "x");
  auto missing = make_folder_private((dir / "missing").string());
  EXPECT_EQ(missing.outcome, Outcome::Failed);
  // A missing path fails with ENOENT, and a regular file fails with ENOTDIR.
  EXPECT_EQ(missing.error, ENOENT);
  auto file = make_folder_private((dir / "file").string());
  EXPECT_EQ(file.outcome, Outcome::Failed);
  EXPECT_EQ(file.error, ENOTDIR);
}

}  // namespace
