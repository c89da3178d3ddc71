/*
 * Checks path_within, which compares a folder and a path by whole components. It checks
 * resolved_path, which gives the canonical path of an existing target and no value for a dangling
 * link or an embedded NUL. link_leaves_folder judges only a path's final link against the resolved
 * vault. resolved_path_of names the file an open descriptor refers to, even after its link has
 * moved.
 */
#include "platform/resolved_path.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/unique_fd.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace velq::platform;
using velq::test::TempDir;
using velq::test::write_file;

TEST(ResolvedPath, WithinComparesWholeComponents) {
  struct Case {
    const char* folder;
    const char* path;
    bool within;
  } cases[] = {
      {"/vault", "/vault", true}, {"/vault", "/vault/a.md", true},  {"/vault", "/vault2/a.md", false},
      {"/vault", "/vaul", false}, {"/vault", "/etc/passwd", false}, {"/", "/etc/passwd", true},
      {"", "/vault/a.md", false}, {"vault", "vault/a.md", false},
  };
  for (const auto& c : cases) EXPECT_EQ(path_within(c.folder, c.path), c.within) << c.folder << " " << c.path;
}

TEST(ResolvedPath, LinksAreJudgedByWhereTheyFinallyLead) {
  TempDir top;
  write_file(top / "vault" / "note.md", "inside");
  write_file(top / "outside" / "secret", "outside");
  fs::create_directories(top / "vault" / "sub");
  // The links cover a relative link inside the folder, an upward one that stays inside, an
  // absolute one leading out, a chain that leaves through another link, a relative one leading
  // out, a folder link and a dangling one.
  fs::create_symlink("note.md", top / "vault" / "inside.md");
  fs::create_symlink("../note.md", top / "vault" / "sub" / "up.md");
  fs::create_symlink(top / "outside" / "secret", top / "vault" / "outside.md");
  fs::create_symlink("outside.md", top / "vault" / "chain.md");  // inside, then out
  fs::create_symlink("../outside/secret", top / "vault" / "relative.md");
  fs::create_symlink(top / "outside", top / "vault" / "folder-link");
  fs::create_symlink("missing.md", top / "vault" / "dangling.md");
  // The vault is resolved first, so every comparison uses its canonical form.
  const std::optional<std::string> vault = resolved_path((top / "vault").string());
  ASSERT_TRUE(vault);

  struct Case {
    const char* name;
    bool leaves;
  } cases[] = {
      {"note.md", false},   {"inside.md", false}, {"sub/up.md", false},
      {"outside.md", true}, {"chain.md", true},   {"relative.md", true},
      {"dangling.md", false},  // leads nowhere: nothing to read
      // Only the last component is judged: the walk never enters folder links.
      {"folder-link/secret", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(link_leaves_folder((top / "vault" / c.name).string(), *vault), c.leaves) << c.name;

  EXPECT_FALSE(resolved_path((top / "vault" / "dangling.md").string()));
  // The string holds an embedded NUL, so it gives no value rather than resolving "/tmp".
  EXPECT_FALSE(resolved_path(std::string("/tmp\0x", 6)));
  // The ".." is resolved and the inside.md link followed, which ends at note.md.
  EXPECT_EQ(resolved_path((top / "vault" / "sub" / ".." / "inside.md").string()), *vault + "/note.md");
}

TEST(ResolvedPath, AnOpenDescriptorNamesWhatWasOpened) {
  TempDir top;
  write_file(top / "target.txt", "text");
  fs::create_symlink(top / "target.txt", top / "link.txt");
  // The file is opened through the link, so the descriptor refers to target.txt.
  UniqueFd fd(::open((top / "link.txt").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd);
  const std::optional<std::string> target = resolved_path((top / "target.txt").string());
  ASSERT_TRUE(target);
  // The link is turned elsewhere after the open: the descriptor still names
  // the file that is read.
  fs::remove(top / "link.txt");
  fs::create_symlink("/etc/hostname", top / "link.txt");
  // Even with the link now pointing at another file, the descriptor still resolves to target.txt.
  EXPECT_EQ(resolved_path_of(fd.get()), *target);

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
  EXPECT_FALSE(resolved_path_of(readEnd.get())) << "a pipe names no place";
  // An invalid descriptor gives no value.
  EXPECT_FALSE(resolved_path_of(-1));
}

}  // namespace
