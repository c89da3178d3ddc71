/*
 * Checks the folder scan that turns a directory tree into a batch of typed file rows, and the
 * shared queue those batches wait in. scan_rows runs scanDirectory into a fresh batch and flattens
 * each row to type, name and path relative to the scratch folder. The scan cases cover item
 * folders directly under a folder named storage, cache files, accepted extensions, byte-order
 * traversal, project pruning, links and bad roots. The queue tests drain the queue first because
 * its contents carry across tests, then check pushing, replacement of waiting scan batches and
 * appending to a waiting batch.
 */
#include "ingest/folder_scan.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using velq::test::TempDir;
using velq::test::write_file;

// A row as "type name relative-path", relative to the scratch folder.
std::vector<std::string> scan_rows(const TempDir& dir, const fs::path& root) {
  MyDocsData batch;
  scanDirectory(root, batch);
  std::vector<std::string> rows;
  for (const FileDetail& f : batch.files) {
    // Drops the scratch folder and the slash after it, so every reported path must begin with it;
    // for example dir/storage/ABCD1234/p.pdf becomes storage/ABCD1234/p.pdf.
    std::string rel = f.path.substr(dir.str().size() + 1);
    rows.push_back(f.type + " " + f.name + " " + rel);
  }
  // A scan that found nothing leaves the status empty, and any row sets it to Waiting.
  EXPECT_EQ(batch.status, rows.empty() ? "" : "Waiting");
  return rows;
}

using Rows = std::vector<std::string>;

// One table row: each listed file is written with the content x under storage, and the expected
// rows are compared in scan order.
struct ScanCase {
  const char* what;
  std::vector<const char*> files;  // relative to the scan root "storage"
  Rows want;                       // relative to the scratch folder
};

TEST(ScanDirectory, ItemFoldersCacheFilesAndExtensions) {
  // Expected rows follow byte order, so ABCD-234 comes before ABCD123 because the dash sorts below
  // 1, and B/y.pdf comes before _.pdf and a.pdf because capitals sort first. Within an item
  // folder, the cache file starts with a dot and therefore leads.
  const ScanCase cases[] = {
      {"a cache file gives the item its row; the PDF beside it none",
       {"ABCD1234/paper.pdf", "ABCD1234/.zotero-ft-cache"},
       {"zotero-ft ABCD1234 storage/ABCD1234/.zotero-ft-cache"}},
      {"without a cache file the item's PDF is the row",
       {"ABCD1234/paper.pdf"},
       {"zotero-ft ABCD1234 storage/ABCD1234/paper.pdf"}},
      {"two PDFs, no cache file: two rows of one key",
       {"ABCD1234/a.pdf", "ABCD1234/b.PDF"},
       {"zotero-ft ABCD1234 storage/ABCD1234/a.pdf", "zotero-ft ABCD1234 storage/ABCD1234/b.PDF"}},
      {"not item folders: seven characters, a dash",
       {"ABCD123/paper.pdf", "ABCD-234/paper.pdf"},
       {"pdf paper.pdf storage/ABCD-234/paper.pdf", "pdf paper.pdf storage/ABCD123/paper.pdf"}},
      {"an item folder's office files and nested PDFs are plain rows",
       {"ABCD1234/notes.docx", "ABCD1234/deck.PPTX", "ABCD1234/sub/deep.pdf", "ABCD1234/.zotero-ft-cache"},
       {"zotero-ft ABCD1234 storage/ABCD1234/.zotero-ft-cache", "pptx deck.PPTX storage/ABCD1234/deck.PPTX",
        "docx notes.docx storage/ABCD1234/notes.docx", "pdf deep.pdf storage/ABCD1234/sub/deep.pdf"}},
      {"a cache file outside an item folder is named after its folder",
       {"misc/.zotero-ft-cache"},
       {"zotero-ft misc storage/misc/.zotero-ft-cache"}},
      {"other extensions and look-alikes are ignored",
       {"x/a.txt", "x/b.xlsx", "x/c.ppt", "x/.pdf", "x/d.pdf.bak", "x/.zotero-ft-cache.old", "x/E.Pdf"},
       {"pdf E.Pdf storage/x/E.Pdf"}},
      {"names are visited in byte order, depth first",
       {"b/z.pdf", "B/y.pdf", "a.pdf", "b/a/x.pdf", "_.pdf"},
       {"pdf y.pdf storage/B/y.pdf", "pdf _.pdf storage/_.pdf", "pdf a.pdf storage/a.pdf",
        "pdf x.pdf storage/b/a/x.pdf", "pdf z.pdf storage/b/z.pdf"}},
  };
  // Each case gets a fresh scratch folder so files from one case never show up in another case's
  // rows.
  for (const ScanCase& c : cases) {
    TempDir dir;
    for (const char* f : c.files) write_file(dir / "storage" / f, "x");
    EXPECT_EQ(scan_rows(dir, dir / "storage"), c.want) << c.what;
  }
}

// Storage/ABCD1234 stays a plain pdf row because the item folder's parent must be spelled storage
// in lower case. Storage/storage/ABCD1234 does qualify, which shows the root's own name plays no
// part.
TEST(ScanDirectory, GrandparentMustBeNamedStorageExactly) {
  TempDir dir;
  write_file(dir / "Storage" / "ABCD1234" / "paper.pdf", "x");
  write_file(dir / "Storage" / "storage" / "ABCD1234" / "paper.pdf", "x");
  EXPECT_EQ(scan_rows(dir, dir / "Storage"),
            (Rows{"pdf paper.pdf Storage/ABCD1234/paper.pdf",
                  "zotero-ft ABCD1234 Storage/storage/ABCD1234/paper.pdf"}));
}

// A folder holding node_modules, .git or .venv, whether as a folder or as a file and even spelled
// Node_Modules, is dropped together with its siblings, so only plain/keep.pdf remains.
TEST(ScanDirectory, ProjectFoldersArePrunedWithEverythingInThem) {
  TempDir dir;
  write_file(dir / "root" / "proj" / "node_modules" / "x.pdf", "x");
  write_file(dir / "root" / "proj" / "paper.pdf", "x");
  write_file(dir / "root" / "Proj2" / "Node_Modules", "a file counts too");
  write_file(dir / "root" / "Proj2" / "paper.pdf", "x");
  write_file(dir / "root" / "repo" / ".git", "x");
  write_file(dir / "root" / "repo" / "sub" / "paper.pdf", "x");
  write_file(dir / "root" / "plain" / "keep.pdf", "x");
  EXPECT_EQ(scan_rows(dir, dir / "root"), Rows{"pdf keep.pdf root/plain/keep.pdf"});

  EXPECT_TRUE(containsProjectIndicator(dir / "root" / "Proj2"));
  EXPECT_TRUE(containsProjectIndicator(dir / "root" / "repo"));
  EXPECT_FALSE(containsProjectIndicator(dir / "root" / "plain"));
  // A missing folder and a path to a file both count as no project.
  EXPECT_FALSE(containsProjectIndicator(dir / "root" / "missing"));
  EXPECT_FALSE(containsProjectIndicator(dir / "root" / "plain" / "keep.pdf"));

  // A root that is itself a project adds nothing.
  write_file(dir / "root" / ".venv", "x");
  // The .venv written just above turns the root itself into a project, so nothing is listed and
  // the status stays empty.
  EXPECT_TRUE(scan_rows(dir, dir / "root").empty());
}

// The root is reached through the folder link via and keeps that spelling in its rows. alias.pdf,
// a link to a file, is listed. The dangling link and the folder link named link give no row.
TEST(ScanDirectory, FolderLinksAreNotFollowedButTheRootAndFileLinksAre) {
  TempDir dir;
  write_file(dir / "outside" / "secret.pdf", "x");
  write_file(dir / "real" / "storage" / "doc.pdf", "x");
  fs::create_directory_symlink(dir / "outside", dir / "real" / "storage" / "link");
  fs::create_symlink(dir / "outside" / "secret.pdf", dir / "real" / "storage" / "alias.pdf");
  fs::create_symlink(dir / "nowhere.pdf", dir / "real" / "storage" / "dangling.pdf");
  fs::create_directory_symlink(dir / "real", dir / "via");
  EXPECT_EQ(scan_rows(dir, dir / "via" / "storage"),
            (Rows{"pdf alias.pdf via/storage/alias.pdf", "pdf doc.pdf via/storage/doc.pdf"}));
}

TEST(ScanDirectory, MissingOrFileRootsAddNothingAndTrailingSlashesAreKeptOnce) {
  TempDir dir;
  write_file(dir / "file.pdf", "x");
  EXPECT_TRUE(scan_rows(dir, dir / "missing").empty());
  EXPECT_TRUE(scan_rows(dir, dir / "file.pdf").empty());
  // A missing root, a file root and an empty path all add no rows and leave the status empty.
  EXPECT_TRUE(scan_rows(dir, "").empty());

  write_file(dir / "storage" / "ABCD1234" / "p.pdf", "x");
  MyDocsData batch;
  // The root ends with a slash, yet the row path carries just one slash before ABCD1234.
  scanDirectory(dir.str() + "/storage/", batch);
  ASSERT_EQ(batch.files.size(), 1u);
  EXPECT_EQ(batch.files[0].path, dir.str() + "/storage/ABCD1234/p.pdf");
  EXPECT_EQ(batch.files[0].type, "zotero-ft") << "the item folder is recognised through a slash-ended root";
}

TEST(ScanDirectory, UnreadableFoldersAreSkippedAndTheirSiblingsScanned) {
  // A process running as root can read the folder despite its mode, so the test would find
  // hidden.pdf.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  TempDir dir;
  write_file(dir / "root" / "a" / "hidden.pdf", "x");
  write_file(dir / "root" / "b" / "seen.pdf", "x");
  fs::permissions(dir / "root" / "a", fs::perms::none);
  Rows rows = scan_rows(dir, dir / "root");
  // The permissions are restored before the check so the scratch folder can still be removed, even
  // when the expectation fails.
  fs::permissions(dir / "root" / "a", fs::perms::owner_all);
  EXPECT_EQ(rows, Rows{"pdf seen.pdf root/b/seen.pdf"});
}

TEST(StorageKey, EightAsciiLettersOrDigits) {
  // A key needs exactly eight ASCII letters or digits, so seven or nine characters, a dash,
  // slashes, a non-ASCII byte, an empty string or a space all fail.
  for (const char* good : {"ABCD1234", "abcdefgh", "00000000"}) EXPECT_TRUE(velq::is_storage_key(good)) << good;
  for (const char* bad : {"ABCD123", "ABCD12345", "ABCD-234", "../../x1", "ABCD123\xc3\xa9", "", "ABCD 234"})
    EXPECT_FALSE(velq::is_storage_key(bad)) << bad;
}

TEST(DocsQueue, PushesOnlyBatchesWithRowsAndKeepsTheFrontUntilPopped) {
  while (!velq::docs_queue_empty()) velq::pop_docs_batch();
  // An empty batch and a null pointer are both refused and never enter the queue.
  EXPECT_FALSE(velq::push_docs_batch(std::make_shared<MyDocsData>()));
  EXPECT_FALSE(velq::push_docs_batch(nullptr));
  EXPECT_TRUE(velq::docs_queue_empty());
  auto first = std::make_shared<MyDocsData>();
  first->files.push_back({"a.pdf", "pdf", "/x/a.pdf"});
  // The copy has the same rows but no roots, so it is not a scan batch and keeps its own place
  // instead of replacing first.
  auto second = std::make_shared<MyDocsData>(*first);
  EXPECT_TRUE(velq::push_docs_batch(first));
  EXPECT_TRUE(velq::push_docs_batch(second));
  EXPECT_EQ(velq::front_docs_batch(), first);
  EXPECT_EQ(velq::front_docs_batch(), first) << "reading the front does not take it";
  velq::pop_docs_batch();
  EXPECT_EQ(velq::front_docs_batch(), second);
  velq::pop_docs_batch();
  EXPECT_TRUE(velq::docs_queue_empty());
  EXPECT_EQ(velq::front_docs_batch(), nullptr);
}

}  // namespace

namespace {

// The single row's name labels the batch. Non-empty roots mark it as a scan of those folders, and
// empty roots mark a batch that did not come from a scan.
std::shared_ptr<MyDocsData> scan_batch(std::vector<std::string> roots, const std::string& row, bool isPrivate = false) {
  auto batch = std::make_shared<MyDocsData>();
  batch->files.push_back({row, "pdf", "/x/" + row});
  batch->roots = std::move(roots);
  batch->isPrivate = isPrivate;
  return batch;
}

// Takes every batch off the queue, front first, naming each by its first row.
std::vector<std::string> drain_queue() {
  std::vector<std::string> names;
  // The loop ends when front_docs_batch returns null. at(0) assumes every queued batch has a row,
  // which holds because push refuses empty batches.
  while (auto batch = velq::front_docs_batch()) {
    names.push_back(batch->files.at(0).name);
    velq::pop_docs_batch();
  }
  return names;
}

}  // namespace

TEST(DocsQueue, AWaitingBatchIsReplacedByANewerScanOfTheSameFolders) {
  drain_queue();
  // A storm of scans of one folder while nothing is taken: one batch waits,
  // the newest, in the place of the first.
  for (int i = 0; i < 200; ++i)
    EXPECT_TRUE(velq::push_docs_batch(scan_batch({"/lib/storage"}, "storm" + std::to_string(i))));
  // Two hundred pushes of the same folder leave a single batch waiting, the newest one.
  EXPECT_EQ(drain_queue(), std::vector<std::string>{"storm199"});

  // Once the consumer has taken the front it is never replaced; the next
  // scans share one waiting place behind it.
  velq::push_docs_batch(scan_batch({"/lib/storage"}, "taken"));
  // Reading the front counts as the consumer taking it, so later scans can no longer replace this
  // batch.
  ASSERT_EQ(velq::front_docs_batch()->files.at(0).name, "taken");
  // later1 to later3 collapse into one waiting place behind the taken batch.
  for (const char* name : {"later1", "later2", "later3"})
    velq::push_docs_batch(scan_batch({"/lib/storage"}, name));
  velq::pop_docs_batch();
  // Popped: the waiting batch is at the front but not taken yet.
  velq::push_docs_batch(scan_batch({"/lib/storage"}, "later4"));
  // After the pop, later3 sits at the front but has not been read yet, so later4 still replaces
  // it.
  EXPECT_EQ(drain_queue(), std::vector<std::string>{"later4"});

  // Other folders, the other library, and batches not made by a scan each
  // keep their own place, in arrival order.
  velq::push_docs_batch(scan_batch({"/lib/storage"}, "a1"));
  velq::push_docs_batch(scan_batch({"/other/storage"}, "b1"));
  velq::push_docs_batch(scan_batch({"/lib/storage"}, "private1", true));
  velq::push_docs_batch(scan_batch({}, "manual1"));
  velq::push_docs_batch(scan_batch({"/lib/storage", "/other/storage"}, "both1"));
  velq::push_docs_batch(scan_batch({}, "manual2"));
  velq::push_docs_batch(scan_batch({"/lib/storage"}, "a2"));
  velq::push_docs_batch(scan_batch({"/other/storage"}, "b2"));
  velq::push_docs_batch(scan_batch({"/lib/storage"}, "private2", true));
  velq::push_docs_batch(scan_batch({"/lib/storage", "/other/storage"}, "both2"));
  // A batch is replaced only by a later scan with the same roots and the same privacy. So a2, b2,
  // private2 and both2 take the places of a1, b1, private1 and both1, while the two manual batches
  // keep their own places.
  EXPECT_EQ(drain_queue(), (std::vector<std::string>{"a2", "b2", "private2", "manual1", "both2", "manual2"}));
}

// Rows of an item appended to a batch that still waits replace the rows of
// that item it holds: the item's first page read again (its PDF replaced, or
// pushed again after the page was forgotten) must not list a file twice.
TEST(DocsQueue, RowsAppendedToAWaitingBatchReplaceTheirItemsRows) {
  drain_queue();
  // Rows are grouped into items by their name field, which holds the item key.
  auto itemOf = [](const FileDetail& row) { return row.name; };
  auto waiting = std::make_shared<MyDocsData>();
  waiting->files = {{"ITEMAAAA", "zotero-ft", "/s/ITEMAAAA/a.pdf"},
                    {"ITEMAAAA", "zotero-ft", "/s/ITEMAAAA/b.pdf"},
                    {"ITEMBBBB", "zotero-ft", "/s/ITEMBBBB/c.pdf"}};
  ASSERT_TRUE(velq::push_docs_batch(waiting));

  std::vector<FileDetail> again = {{"ITEMAAAA", "zotero-ft", "/s/ITEMAAAA/a.pdf"}};
  // The new ITEMAAAA row replaces both older ITEMAAAA rows and goes to the end, after ITEMBBBB.
  // The rows are moved out of again, leaving it empty.
  ASSERT_TRUE(velq::append_to_waiting_batch(waiting, again, itemOf));
  EXPECT_TRUE(again.empty());
  std::vector<std::string> paths;
  for (const FileDetail& row : waiting->files) paths.push_back(row.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/s/ITEMBBBB/c.pdf", "/s/ITEMAAAA/a.pdf"}))
      << "the newer rows list the item as it stands; other items keep theirs";

  // Once the consumer has taken the batch, nothing is added to it.
  ASSERT_EQ(velq::front_docs_batch(), waiting);
  std::vector<FileDetail> late = {{"ITEMBBBB", "zotero-ft", "/s/ITEMBBBB/c.pdf"}};
  // Once the front has been read, appending is refused, late keeps its row, and the batch keeps
  // its two rows.
  EXPECT_FALSE(velq::append_to_waiting_batch(waiting, late, itemOf));
  EXPECT_EQ(late.size(), 1u);
  EXPECT_EQ(waiting->files.size(), 2u);
  drain_queue();
}

TEST(DocsQueue, AScanRecordsItsRoot) {
  TempDir dir;
  MyDocsData batch;
  // The folders one and two are never created, yet each call still records its root in order.
  scanDirectory(dir / "one", batch);
  scanDirectory(dir / "two", batch);
  EXPECT_EQ(batch.roots, (std::vector<std::string>{(dir / "one").string(), (dir / "two").string()}));
}
