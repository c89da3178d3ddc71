/*
 * Tests the vault indexing entry points: a full build of a folder of Markdown notes into an
 * on-disk index, incremental passes that add only notes not yet recorded, rebuilds that replace
 * the index object, and the start-up load. Each test gets a fixture whose SetUp drops any
 * process-wide vault index and points the vault index folder at a temporary data root, and whose
 * TearDown undoes both, so no test sees another's loaded index. Notes are written into a temporary
 * vault, indexed through build(), then inspected on the current index through pages() and
 * recorded().
 */
#include "library/obsidian_vault.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "ingest/indexed_pages.h"
#include "support/temp_dir.h"
#include "textindex/index_format.h"
#include "textindex/inverted_index.h"

namespace {

using velq::test::has_file_key;
using velq::test::pages_with_file_key;
using velq::test::read_file;
using velq::test::TempDir;
using velq::test::write_file;
namespace fs = std::filesystem;

// As after a restart: no vault index, nothing loaded.
void forget_vault_index() {
  // The build mutex is held for the whole call, so no build can run while the global index is
  // dropped; the index itself is moved out under the inner lock.
  std::lock_guard build(g_obsidian_build_mutex);
  std::shared_ptr<InvertedIndex> old;
  {
    std::lock_guard lock(g_obsidian_mutex);
    old = std::move(g_obsidian_index);
    g_obsidian_loaded = false;
  }
  // Background threads of the old index are stopped only after g_obsidian_mutex is released, so
  // the index lock is not held while they wind down.
  if (old) old->stop_background_threads();
}

class VaultIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    forget_vault_index();
    // indexDir_ lies below root_, the configured data root; a rebuild into any other folder is
    // refused, as RebuildDeletesOnlyTheConfiguredFolder checks.
    velq::set_vault_index_folder(root_.str(), indexDir_);
  }
  void TearDown() override {
    forget_vault_index();
    // With no folder configured, a rebuild returns -1, so later tests must configure their own.
    velq::set_vault_index_folder("", "");
  }

  void note(const std::string& relative, const std::string& text) { write_file(vault_ / relative, text); }

  // Returns the number of notes indexed in this pass, or -1 when the call is refused; rebuild true
  // starts from an empty index.
  int64_t build(bool rebuild) { return quillmere_index_obsidian_vault(vault_.str(), indexDir_, rebuild); }

  std::vector<velq::test::IndexedPage> pages(const std::string& relative) {
    // Vault notes are stored under the file key "obsidian:" followed by the path relative to the
    // vault.
    return pages_with_file_key(*quillmere_obsidian_index_ptr(), "obsidian:" + relative);
  }

  bool recorded(const std::string& relative) {
    return has_file_key(*quillmere_obsidian_index_ptr(), "obsidian:" + relative);
  }

  TempDir root_;
  TempDir vault_;
  // Depends on root_ being declared before indexDir_, so root_ is constructed first.
  std::string indexDir_ = root_.str() + "/obsidian-text-index";
};

// Of the files written, only Top.md, Idea one.md and plain.md are indexed; the empty note, the PDF
// and the note under .obsidian add nothing, and the build ends despite the symlink that loops back
// to the vault root.
TEST_F(VaultIndexTest, FixtureVault) {
  note("Top.md",
       "---\ntitle: Top note\ntags:\n- alpha\n- two words\n---\nSee [[Other|the other]] #inline\n```\n#fenced\n```\n");
  // A leading UTF-8 byte order mark must not stop the front matter from being read; with no title
  // there, the first heading becomes the title.
  note("My Notes/Idea one.md", "\xef\xbb\xbf---\ndate: 2023-05-06\n---\n# Idea heading\ntext");
  note("plain.md", "no front matter");
  note("My Notes/empty.md", "");
  note(".obsidian/app.md", "settings");
  note("paper.pdf", "%PDF-1.4 not read");
  fs::create_directory_symlink(vault_.path(), vault_ / "My Notes" / "loop");

  ASSERT_EQ(build(true), 3);

  auto top = pages("Top.md");
  ASSERT_EQ(top.size(), 1u);
  // Front matter is removed, [[Other|the other]] keeps both target and alias as text, and #fenced
  // inside the code fence stays text and is not collected as a tag.
  EXPECT_EQ(top[0].text, "See Other the other #inline\n```\n#fenced\n```\n");
  EXPECT_EQ(top[0].meta->title, "Top note");
  EXPECT_EQ(top[0].meta->key, "Top.md");
  EXPECT_EQ(top[0].meta->fileName, "Top");
  // Front-matter tags come first, then inline tags; a space inside a tag is stored as a no-break
  // space, as is the space in a folder name used as a collection.
  EXPECT_EQ(top[0].meta->tags, (std::vector<std::string>{"alpha", "two\xc2\xa0words", "inline"}));
  EXPECT_TRUE(top[0].meta->collections.empty());

  auto idea = pages("My Notes/Idea one.md");
  ASSERT_EQ(idea.size(), 1u);
  EXPECT_EQ(idea[0].meta->title, "Idea heading");
  EXPECT_EQ(idea[0].meta->publishTime, "2023-05-06");
  EXPECT_EQ(idea[0].meta->fileName, "Idea one");
  EXPECT_EQ(idea[0].meta->collections, (std::vector<std::string>{"My\xc2\xa0Notes"}));

  auto plain = pages("plain.md");
  ASSERT_EQ(plain.size(), 1u);
  // With neither a title nor a heading, the title is the file name without extension, and
  // publishTime has the date and time shape shown.
  EXPECT_EQ(plain[0].meta->title, "plain");
  EXPECT_TRUE(std::regex_match(plain[0].meta->publishTime, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")))
      << plain[0].meta->publishTime;

  // Empty notes are tried again next time; PDFs and hidden folders never.
  EXPECT_FALSE(recorded("My Notes/empty.md"));
  EXPECT_FALSE(recorded("paper.pdf"));
  EXPECT_FALSE(recorded(".obsidian/app.md"));
  EXPECT_EQ(quillmere_obsidian_page_count(), 3);
  EXPECT_EQ(quillmere_obsidian_note_count(), 3u);  // pages_with_file_key sealed them
  EXPECT_TRUE(fs::exists(velq::index_format::indexMetadataPath(indexDir_)));
}

// Each pass starts from an in-vault link (three notes recorded), points linked.md outside the
// vault, drops the in-memory index and restarts; only the linked note is lost and the loaded latch
// is set.
TEST_F(VaultIndexTest, AStoredNoteWhoseLinkNowLeavesTheVaultIsNotKept) {
  TempDir outside;
  write_file(outside / "secret.txt", "secret text");
  // Each way the stored index comes back after a restart: the start-up load,
  // or an incremental pass that runs it first.
  const std::function<void()> restarts[] = {
      [this] { quillmere_load_obsidian_index(indexDir_, vault_.str()); },
      [this] { EXPECT_EQ(build(false), 2); },  // the two notes of the vault indexed anew
  };
  for (const auto& restart : restarts) {
    // Removed first because create_symlink fails when the path already exists, as it does on the
    // second pass.
    fs::remove(vault_ / "linked.md");
    note("real.md", "inside");
    note("target.md", "was inside");
    fs::create_symlink("target.md", vault_ / "linked.md");
    ASSERT_EQ(build(true), 3);
    ASSERT_TRUE(recorded("linked.md"));
    // As an index written before links out of the vault were refused: the
    // stored note's link now leads outside.
    fs::remove(vault_ / "linked.md");
    fs::create_symlink(outside / "secret.txt", vault_ / "linked.md");
    forget_vault_index();
    restart();
    EXPECT_FALSE(recorded("linked.md"));
    EXPECT_TRUE(recorded("real.md"));
    EXPECT_TRUE(recorded("target.md"));
    EXPECT_EQ(quillmere_obsidian_note_count(), 2u);
    EXPECT_TRUE(velq::vault_index_loaded().is_set());
    // What was stored instead survives the next restart.
    forget_vault_index();
    // Loading again from disk shows the index without linked.md was written back, not only changed
    // in memory.
    quillmere_load_obsidian_index(indexDir_, vault_.str());
    EXPECT_FALSE(recorded("linked.md"));
    EXPECT_EQ(quillmere_obsidian_note_count(), 2u);
  }
}

// a.md is already recorded, so its edit is ignored; b.md is new (1); c.md is empty and not
// recorded, so it counts only once it has text, giving 3 pages.
TEST_F(VaultIndexTest, IncrementalAddsOnlyNewNotes) {
  note("a.md", "first text");
  ASSERT_EQ(build(true), 1);
  note("a.md", "edited text");
  note("b.md", "new note");
  note("c.md", "");
  EXPECT_EQ(build(false), 1);
  EXPECT_EQ(build(false), 0);
  EXPECT_EQ(pages("a.md").at(0).text, "first text");
  note("c.md", "now with text");
  EXPECT_EQ(build(false), 1);
  EXPECT_EQ(quillmere_obsidian_page_count(), 3);
}

// A rebuild creates a new index object without gone.md, while the old shared_ptr still reads its
// own pages.
TEST_F(VaultIndexTest, RebuildStartsFromNothingAndSurvivesARestart) {
  note("a.md", "first text");
  note("gone.md", "deleted later");
  ASSERT_EQ(build(true), 2);
  std::shared_ptr<InvertedIndex> before = quillmere_obsidian_index_ptr();
  fs::remove(vault_ / "gone.md");
  note("a.md", "edited text");
  ASSERT_EQ(build(true), 1);
  EXPECT_NE(quillmere_obsidian_index_ptr(), before);
  EXPECT_EQ(pages("a.md").at(0).text, "edited text");
  EXPECT_FALSE(recorded("gone.md"));
  // The replaced index is still readable by whoever holds it.
  EXPECT_EQ(pages_with_file_key(*before, "obsidian:gone.md").size(), 1u);

  // A restart loads what the rebuild wrote; the load after a rebuild in the
  // same run changes nothing.
  std::shared_ptr<InvertedIndex> rebuilt = quillmere_obsidian_index_ptr();
  // The load right after a rebuild in the same run keeps the rebuilt index object.
  quillmere_load_obsidian_index(indexDir_, vault_.str());
  EXPECT_EQ(quillmere_obsidian_index_ptr(), rebuilt);
  forget_vault_index();
  quillmere_load_obsidian_index(indexDir_, vault_.str());
  EXPECT_EQ(quillmere_obsidian_page_count(), 1);
  EXPECT_TRUE(recorded("a.md"));
  // After a fresh load from disk, an incremental pass finds every note recorded and adds 0.
  EXPECT_EQ(build(false), 0);
}

TEST_F(VaultIndexTest, IncrementalBeforeTheStartUpLoadAddsToTheStoredIndex) {
  note("a.md", "one");
  note("b.md", "two");
  ASSERT_EQ(build(true), 2);
  forget_vault_index();
  note("c.md", "three");
  EXPECT_EQ(build(false), 1);
  EXPECT_EQ(quillmere_obsidian_page_count(), 3);
  forget_vault_index();
  quillmere_load_obsidian_index(indexDir_, vault_.str());
  EXPECT_EQ(quillmere_obsidian_page_count(), 3);
}

// Three refused rebuilds: a folder other than the configured one, a configured folder not below
// its data root, and no configured folder; keep.txt survives each.
TEST_F(VaultIndexTest, RebuildDeletesOnlyTheConfiguredFolder) {
  note("a.md", "text");
  TempDir other;
  write_file(other / "keep.txt", "precious");
  EXPECT_EQ(quillmere_index_obsidian_vault(vault_.str(), other.str(), true), -1);
  EXPECT_EQ(read_file(other / "keep.txt"), "precious");

  velq::set_vault_index_folder(other.str() + "/..", other.str());  // not below its data root
  EXPECT_EQ(quillmere_index_obsidian_vault(vault_.str(), other.str(), true), -1);
  velq::set_vault_index_folder("", "");
  EXPECT_EQ(quillmere_index_obsidian_vault(vault_.str(), indexDir_, true), -1);
  EXPECT_EQ(read_file(other / "keep.txt"), "precious");
}

// An empty or missing vault path returns -1 before any index folder is created; a note one byte
// over kMaxVaultNoteBytes is skipped and left unrecorded.
TEST_F(VaultIndexTest, MissingVaultAndLargeNotes) {
  EXPECT_EQ(quillmere_index_obsidian_vault("", indexDir_, false), -1);
  EXPECT_EQ(quillmere_index_obsidian_vault(vault_.str() + "/missing", indexDir_, true), -1);
  EXPECT_FALSE(fs::exists(indexDir_));

  note("big.md", std::string(velq::kMaxVaultNoteBytes + 1, 'x'));
  note("small.md", "fits");
  EXPECT_EQ(build(true), 1);
  EXPECT_FALSE(recorded("big.md"));
}

// With no files on disk the load writes an empty index; a damaged metadata file is left as it is
// and the loaded index holds no pages.
TEST_F(VaultIndexTest, StartUpLoad) {
  // Nothing on disk: an empty index is written.
  quillmere_load_obsidian_index(indexDir_, vault_.str());
  EXPECT_TRUE(fs::exists(velq::index_format::indexMetadataPath(indexDir_)));
  EXPECT_EQ(quillmere_obsidian_page_count(), 0);

  // A damaged index stays on disk as it is.
  forget_vault_index();
  const std::string metadata = velq::index_format::indexMetadataPath(indexDir_);
  write_file(metadata, "damaged");
  quillmere_load_obsidian_index(indexDir_, vault_.str());
  EXPECT_EQ(read_file(metadata), "damaged");
  EXPECT_EQ(quillmere_obsidian_page_count(), 0);
}

}  // namespace
