/*
 * Checks the zip helpers. safe_entry_path normalises an entry name or rejects one that could leave
 * the destination, and unZip extracts an archive into a folder. The tests expect unZip to return 0
 * when everything was written and -2 when some entries were refused, with one stderr line per
 * refusal and the rest still extracted. They expect -1 when the archive cannot be opened, and then
 * no destination folder is made. Archives come from the test writer, whose entries carry a name,
 * data, a Unix mode and a folder flag.
 */
#include "common/zip_extract.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>

#include "platform/file_system.h"
#include "support/temp_dir.h"
#include "support/zip_writer.h"

namespace fs = std::filesystem;

namespace {

using velq::test::read_file;
using velq::test::TempDir;
using velq::test::write_file;

using Entry = velq::test::ZipEntry;

void make_zip(const fs::path& path, const std::vector<Entry>& entries) { velq::test::write_zip(path, entries); }

// Backslashes count as separators, dots and repeated separators collapse, and a trailing slash is
// dropped. Absolute paths, drive letters, empty names and any ".." component give nullopt, even
// "a/.." which stays inside. Dots within a name, as in "a..b", are allowed.
TEST(SafeEntryPath, RejectsEscapes) {
  struct Case {
    const char* name;
    std::optional<std::string> want;
  } cases[] = {
      {"a/b.txt", std::string("a/b.txt")},  {"./a//b", std::string("a/b")}, {"a\\b", std::string("a/b")},
      {"dir/", std::string("dir")},         {"./", std::string("")},      {"a..b/c", std::string("a..b/c")},
      {"/etc/passwd", std::nullopt},        {"\\x", std::nullopt},        {"../x", std::nullopt},
      {"a/../../x", std::nullopt},          {"a\\..\\x", std::nullopt},   {"C:/x", std::nullopt},
      {"a/..", std::nullopt},               {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(velq::safe_entry_path(c.name), c.want) << c.name;
}

// Besides the contents, the executable keeps its 0755 bits, and the set-id bit of 0104600 is
// dropped to leave 0600. No temporary file with "partial" in its name may remain.
TEST(UnZip, ExtractsFoldersFilesAndPermissionBits) {
  TempDir dir;
  fs::path archive = dir / "pkg.zip";
  make_zip(archive, {
                        {"bin/", "", 0040755, true},
                        {"bin/server", "#!/bin/sh\n", 0100755},
                        {"conf/secret.txt", "s", 0104600},  // set-id bit is dropped
                        {"readme.txt", "hello"},           // no Unix attributes
                        {"lib/deep/x.so", std::string("\0\1\2", 3), 0100644},
                    });
  fs::path out = dir / "out";
  // The old text is longer than "hello", so any leftover tail would show if extraction appended or
  // overwrote without truncating.
  write_file(out / "readme.txt", "old and longer content");
  EXPECT_EQ(unZip(out.string(), archive.string()), 0);
  EXPECT_EQ(read_file(out / "bin/server"), "#!/bin/sh\n");
  EXPECT_EQ(velq::platform::mode_of((out / "bin/server").string()), 0755);
  EXPECT_EQ(velq::platform::mode_of((out / "conf/secret.txt").string()), 0600);
  EXPECT_EQ(read_file(out / "readme.txt"), "hello");
  EXPECT_EQ(read_file(out / "lib/deep/x.so"), std::string("\0\1\2", 3));
  for (const auto& e : fs::recursive_directory_iterator(out))
    EXPECT_EQ(e.path().string().find("partial"), std::string::npos) << e.path();
}

TEST(UnZip, RefusesEscapingEntriesAndLinksButExtractsTheRest) {
  TempDir dir;
  fs::path archive = dir / "evil.zip";
  make_zip(archive, {
                        {"../escaped.txt", "x"},
                        {"/tmp/velq-absolute-entry.txt", "x"},
                        {"a/../../escaped2.txt", "x"},
                        {"link", "/etc/passwd", 0120777},
                        {"good.txt", "fine"},
                    });
  fs::path out = dir / "out";
  testing::internal::CaptureStderr();
  // Four entries are refused: the three escaping paths and the 0120777 symbolic link entry, which
  // is skipped rather than created. good.txt is still written.
  EXPECT_EQ(unZip(out.string(), archive.string()), -2);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 4) << err;
  EXPECT_EQ(read_file(out / "good.txt"), "fine");
  EXPECT_FALSE(fs::exists(dir / "escaped.txt"));
  EXPECT_FALSE(fs::exists(dir / "escaped2.txt"));
  EXPECT_FALSE(fs::exists("/tmp/velq-absolute-entry.txt"));
  // symlink_status is used so that even a dangling link at out/link would count as existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(out / "link")));
}

// A link already in the destination (left by an earlier package, or put
// there by anyone) must not carry an entry outside it: every component is
// opened without following links.
TEST(UnZip, NeverWritesThroughALinkAlreadyInTheDestination) {
  TempDir dir;
  fs::path outside = dir / "outside";
  fs::create_directories(outside);
  write_file(outside / "victim.txt", "keep me");
  const int outside_mode = velq::platform::mode_of(outside.string());
  fs::path out = dir / "out";
  fs::create_directories(out / "real");
  fs::create_directory_symlink(outside, out / "lib");
  fs::create_directory_symlink(outside, out / "real" / "nested");
  fs::create_symlink(outside / "victim.txt", out / "victim.txt");
  fs::path archive = dir / "pkg.zip";
  make_zip(archive, {
                        {"lib/x", "through a folder link"},
                        {"lib/", "", 0040700, true},
                        {"real/nested/deeper/y", "through a nested folder link"},
                        {"victim.txt", "replaces the link itself"},
                        {"real/fine.txt", "fine"},
                    });
  testing::internal::CaptureStderr();
  // Three entries are refused: the two that pass through folder links and the folder entry lib/.
  // victim.txt is not refused; it replaces the link in place.
  EXPECT_EQ(unZip(out.string(), archive.string()), -2);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 3) << err;
  // The outside folder still holds only its own file, so nothing was written through either link.
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(outside), fs::directory_iterator()),
            std::vector<fs::path>{outside / "victim.txt"});
  EXPECT_EQ(read_file(outside / "victim.txt"), "keep me");
  EXPECT_EQ(velq::platform::mode_of(outside.string()), outside_mode)
      << "the folder entry's mode is not applied through the link";
  EXPECT_FALSE(fs::is_symlink(out / "victim.txt"));
  EXPECT_EQ(read_file(out / "victim.txt"), "replaces the link itself");
  EXPECT_EQ(read_file(out / "real" / "fine.txt"), "fine");
}

TEST(UnZip, ArchiveThatCannotBeOpened) {
  TempDir dir;
  write_file(dir / "not.zip", "this is not a zip archive");
  testing::internal::CaptureStderr();
  EXPECT_EQ(unZip((dir / "out").string(), (dir / "not.zip").string()), -1);
  EXPECT_EQ(unZip((dir / "out").string(), (dir / "missing.zip").string()), -1);
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(fs::exists(dir / "out"));
}

}  // namespace
