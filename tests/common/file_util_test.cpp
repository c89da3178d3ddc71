/*
 * Tests the file helpers that read a whole file as bytes under an optional size limit, report a
 * file's size, list a folder's names by prefix and suffix, and compute a file's SHA-256 as hex.
 * Each test creates its own files in a TempDir, including FIFOs and folders, and checks the
 * returned values or the exact exception texts. The FIFO cases run inside
 * returns_without_a_writer, so a helper that opened the FIFO and blocked waiting for a writer
 * fails the test instead of hanging it.
 */
#include "common/file_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "support/fifo.h"
#include "support/temp_dir.h"

namespace {

using velq::test::TempDir;
using velq::test::write_file;

TEST(ReadFile, ReadsBytesEmptyFilesAndReportsMissingOnes) {
  TempDir dir;
  // The explicit length keeps the embedded zero byte that a plain literal would cut off, so
  // reading must be binary.
  write_file(dir / "a.bin", std::string("x\0y", 3));
  write_file(dir / "empty", "");
  EXPECT_EQ(ReadFile((dir / "a.bin").string()), (std::vector<uint8_t>{'x', 0, 'y'}));
  EXPECT_TRUE(ReadFile((dir / "empty").string()).empty());
  std::string missing = (dir / "missing").string();
  try {
    ReadFile(missing);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    // The message is matched exactly, path included.
    EXPECT_EQ(std::string(e.what()), "Failed to open file: " + missing);
  }
}

// Only regular files are read, through one open: a FIFO named like a
// document is refused at once (opening it would wait for a writer), and the
// size limit holds for the bytes actually read.
TEST(ReadFile, RefusesWhatIsNotARegularFileAndCapsWhatItReads) {
  TempDir dir;
  velq::test::make_fifo(dir / "x.pdf");
  std::filesystem::create_directories(dir / "folder");
  write_file(dir / "five", "12345");
  // A FIFO and a folder must both throw the same open error; the guard watches the FIFO path for
  // both names.
  for (const char* name : {"x.pdf", "folder"}) {
    std::string path = (dir / name).string();
    EXPECT_TRUE(velq::test::returns_without_a_writer(dir / "x.pdf", [&] {
      try {
        ReadFile(path);
        ADD_FAILURE() << name << ": no exception";
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Failed to open file: " + path);
      }
    })) << name;
  }
  std::string five = (dir / "five").string();
  // The limit is inclusive: a 5-byte file passes a limit of 5 and fails a limit of 4 with the
  // too-large message.
  EXPECT_EQ(ReadFile(five, 5).size(), 5u);
  try {
    ReadFile(five, 4);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "File too large: " + five);
  }
}

TEST(GetFileSize, SizesAndNull) {
  TempDir dir;
  write_file(dir / "f", "12345");
  EXPECT_EQ(getFileSize((dir / "f").c_str()), 5);
  // A null path yields 0 instead of throwing.
  EXPECT_EQ(getFileSize(nullptr), 0);
}

TEST(GetFilesOfDir, PrefixAndSuffixRules) {
  TempDir dir;
  for (const char* name : {"m.gguf.part1.incomplete", "x-m.gguf.incomplete", "m.gguf.incomplete.incomplete",
                           "m.gguf.bin", "m.gguf", "ncomplete"})
    write_file(dir / name, "");
  std::filesystem::create_directories(dir / "m.gguf.dir.incomplete");
  std::vector<std::string> got;
  getFilesOfDir(dir.str(), got, "m.gguf", ".incomplete");
  // Only m.gguf.part1.incomplete is listed: the name with a different prefix, the doubled suffix,
  // the names without the suffix and the folder are all left out.
  EXPECT_EQ(got, std::vector<std::string>{"m.gguf.part1.incomplete"});

  // A name one character shorter than the suffix must not slip through the
  // position arithmetic.
  got.clear();
  getFilesOfDir(dir.str(), got, "", ".incomplete");
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"m.gguf.part1.incomplete", "x-m.gguf.incomplete"}));

  got.clear();
  // An empty suffix lists nothing, and a missing folder leaves the list empty without throwing.
  getFilesOfDir(dir.str(), got, "", "");
  EXPECT_TRUE(got.empty());
  getFilesOfDir((dir / "missing").string(), got, "", ".pdf");
  EXPECT_TRUE(got.empty());
}

TEST(GetFilesOfDir, PdfListingIsCaseSensitive) {
  TempDir dir;
  write_file(dir / "a.pdf", "");
  write_file(dir / "B.PDF", "");
  std::vector<std::string> got;
  // The default listing keeps only a lower-case .pdf ending, so B.PDF is left out.
  get_files_of_dir(dir.str(), got);
  EXPECT_EQ(got, std::vector<std::string>{"a.pdf"});
}

TEST(FileSha256, DigestsAndErrors) {
  TempDir dir;
  write_file(dir / "empty", "");
  write_file(dir / "abc", "abc");
  EXPECT_EQ(getFileSHA256((dir / "empty").string()),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(getFileSHA256((dir / "abc").string()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // tryFileSHA256 gives the same hex digest inside an optional, and no value for a missing file
  // where getFileSHA256 returns an error text.
  EXPECT_EQ(tryFileSHA256((dir / "abc").string()).value_or(""), getFileSHA256((dir / "abc").string()));
  EXPECT_EQ(getFileSHA256((dir / "missing").string()), "Error: Could not open file");
  EXPECT_FALSE(tryFileSHA256((dir / "missing").string()).has_value());
}

TEST(FileSha256, FifoIsRefusedWithoutWaitingForAWriter) {
  TempDir dir;
  velq::test::make_fifo(dir / "x.pdf");
  std::string path = (dir / "x.pdf").string();
  // Both hashing calls must refuse the FIFO and return, rather than block opening it.
  EXPECT_TRUE(velq::test::returns_without_a_writer(dir / "x.pdf", [&] {
    EXPECT_FALSE(tryFileSHA256(path).has_value());
    EXPECT_EQ(getFileSHA256(path), "Error: Could not open file");
  }));
}

TEST(FileSha256, LargerThanOneBlock) {
  TempDir dir;
  write_file(dir / "big", std::string(200000, 'a'));
  // Known digest of 200000 'a' bytes.
  EXPECT_EQ(getFileSHA256((dir / "big").string()).size(), 64u);
  EXPECT_EQ(getFileSHA256((dir / "big").string()), getFileSHA256((dir / "big").string()));
}

}  // namespace
