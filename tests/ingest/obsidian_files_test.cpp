#include "ingest/obsidian_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

using velq::test::TempDir;
using velq::test::write_file;
namespace fs = std::filesystem;

TEST(ObsidianCollectFiles, WalksNotesSkipsHiddenAndNeverLeavesTheVault) {
  TempDir vault;
  TempDir outside;
  write_file(outside / "secret.md", "outside the vault");
  for (const char* name : {"a.md", "B.MD", "c.markdown", "paper.PDF", "notes.txt", "noext", "My Notes/Idea one.md",
                           "My Notes/Deep/x.md", ".obsidian/workspace.md", ".hidden.md", "sub/.trash/old.md",
                           "node_modules/pkg/readme.md", "__pycache__/x.md", "venv/x.md", "Venv/x.md"}) {
    write_file(vault / name, "text");
  }
  fs::create_directory_symlink(vault.path(), vault / "loop");       // a link back up: a loop
  fs::create_directory_symlink(outside.path(), vault / "linked");  // a folder elsewhere
  fs::create_symlink(outside / "secret.md", vault / "file-link.md");         // a file elsewhere
  fs::create_symlink("../file-link.md", vault / "My Notes" / "up-link.md");  // inside, then out
  fs::create_symlink("a.md", vault / "alias.md");                            // a note of the vault
  fs::create_symlink("../a.md", vault / "My Notes" / "rel-alias.md");
  fs::create_directories(vault / "folder.md");  // a folder named like a note

  std::vector<std::string> files;
  obsidian_collect_files(vault.str(), files);
  const std::string v = vault.str() + "/";
  // Links to files that stay inside the vault count as notes; links that
  // lead out of it do not.
  EXPECT_EQ(files, (std::vector<std::string>{v + "B.MD", v + "My Notes/Deep/x.md", v + "My Notes/Idea one.md",
                                             v + "My Notes/rel-alias.md", v + "Venv/x.md", v + "a.md", v + "alias.md",
                                             v + "c.markdown", v + "paper.PDF"}));
}

TEST(ObsidianCollectFiles, MissingFolderAddsNothing) {
  std::vector<std::string> files{"kept"};
  obsidian_collect_files("/nonexistent/vault/folder", files);
  EXPECT_EQ(files, std::vector<std::string>{"kept"});
}

}  // namespace
