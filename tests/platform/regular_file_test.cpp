/*
 * Checks open_regular_file. It follows symlinks to regular files and refuses FIFOs, folders and
 * devices with EINVAL, and missing paths with ENOENT. It must not block on a FIFO that has no
 * writer. On success it reports size, mode and owner, with close-on-exec set and blocking reads
 * restored. The tests also check that read_to_end and read_regular_file cap the bytes they
 * actually read, with EFBIG past the limit, and that a descriptor keeps reading the file that was
 * opened.
 */
#include "platform/regular_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "support/fifo.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace velq::platform;
using velq::test::TempDir;
using velq::test::write_file;

std::string text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(RegularFile, OpensOnlyRegularFilesAndNeverWaits) {
  TempDir dir;
  write_file(dir / "doc.pdf", "%PDF");
  ::chmod((dir / "doc.pdf").c_str(), 0640);
  fs::create_symlink(dir / "doc.pdf", dir / "link.pdf");
  velq::test::make_fifo(dir / "fifo.pdf");
  fs::create_directories(dir / "folder.pdf");
  struct Case {
    fs::path path;
    int error;
  } cases[] = {
      {dir / "doc.pdf", 0},          {dir / "link.pdf", 0},       {dir / "fifo.pdf", EINVAL},
      {dir / "folder.pdf", EINVAL},  {"/dev/null", EINVAL},       {dir / "missing.pdf", ENOENT},
  };
  for (const auto& c : cases) {
    RegularFile f;
    // Each open must return even though the FIFO has no writer.
    EXPECT_TRUE(velq::test::returns_without_a_writer(dir / "fifo.pdf",
                                                     [&] { f = open_regular_file(c.path.string()); }))
        << c.path;
    EXPECT_EQ(f.error, c.error) << c.path;
    EXPECT_EQ(f.fd.valid(), c.error == 0) << c.path;
  }
  RegularFile f = open_regular_file((dir / "doc.pdf").string());
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f.size, 4u);
  EXPECT_EQ(f.mode, 0640u);
  EXPECT_EQ(f.owner, ::geteuid());
  int flags = ::fcntl(f.fd.get(), F_GETFL);
  EXPECT_EQ(flags & O_NONBLOCK, 0) << "reads block again once the file is known to be regular";
  // The descriptor has close-on-exec set.
  EXPECT_NE(::fcntl(f.fd.get(), F_GETFD) & FD_CLOEXEC, 0);
}

TEST(RegularFile, ReadsWhatWasOpenedEvenWhenThePathIsSwapped) {
  TempDir dir;
  write_file(dir / "doc", "small");
  RegularFile f = open_regular_file((dir / "doc").string());
  ASSERT_TRUE(f.ok());
  // Another file takes the name after the check: the read still concerns
  // the file that was checked.
  write_file(dir / "bigger", std::string(100, 'b'));
  // The rename replaces the name's directory entry, while the open descriptor still refers to the
  // old 5-byte file.
  fs::rename(dir / "bigger", dir / "doc");
  std::vector<uint8_t> out;
  EXPECT_EQ(read_to_end(f.fd.get(), 10, out), 0);
  EXPECT_EQ(text(out), "small");
}

TEST(RegularFile, LimitHoldsForTheBytesRead) {
  TempDir dir;
  write_file(dir / "doc", "12345");
  std::vector<uint8_t> out;
  EXPECT_EQ(read_regular_file((dir / "doc").string(), 5, out), 0);
  EXPECT_EQ(text(out), "12345");
  // 5 bytes against a limit of 4 gives EFBIG and leaves the output empty.
  EXPECT_EQ(read_regular_file((dir / "doc").string(), 4, out), EFBIG);
  EXPECT_TRUE(out.empty());
  // UINT64_MAX serves as no practical limit.
  EXPECT_EQ(read_regular_file((dir / "doc").string(), UINT64_MAX, out), 0);
  EXPECT_EQ(text(out), "12345");

  // A file that grows after it was opened is measured by what is read.
  RegularFile f = open_regular_file((dir / "doc").string());
  ASSERT_TRUE(f.ok());
  write_file(dir / "doc", std::string(70000, 'g'));  // same file, truncated and rewritten
  // Read through the old descriptor, 70000 bytes exceed the 65536 limit, though the file held 5
  // bytes at open.
  EXPECT_EQ(read_to_end(f.fd.get(), 65536, out), EFBIG);
  EXPECT_EQ(read_regular_file((dir / "missing").string(), 5, out), ENOENT);
}

}  // namespace
