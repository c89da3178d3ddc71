/*
 * Tests reading PDF files in the two forms callers use: parse_pdf_pages_only fills numbered pages
 * and a title, while parse_pdf_file appends the text of each page that has text to a list of
 * strings. Both return 0 on success, -1 when the library cannot load the file, and -2 when the
 * file cannot be read or is refused. Direct calls to load_pdf_file and read_pdf_document come
 * after ensurePdfiumInitialized, with g_pdfium_mutex held.
 */
#include "ingest/pdf_parse.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "ingest/pdf_library.h"
#include "support/pdf_writer.h"
#include "support/temp_dir.h"

namespace {

using velq::PdfPage;
using velq::test::build_pdf;
using velq::test::build_pdf_of_pages;
using velq::test::PdfPageSpec;
using velq::test::PdfSpec;
using velq::test::TempDir;
using velq::test::write_file;

class PdfParseTest : public ::testing::Test {
 protected:
  // Writes the bytes into the fixture's temporary folder and returns the full path.
  std::string write(const std::string& name, const std::string& bytes) {
    std::string path = (dir_ / name).string();
    write_file(path, bytes);
    return path;
  }
  int parse(const std::string& path) { return parse_pdf_pages_only(path, pages_, title_); }

  TempDir dir_;
  // Seeded with stale values, so each test shows that a parse replaces or clears them rather than
  // appending.
  std::vector<PdfPage> pages_{{9, "stale"}};
  std::string title_ = "stale";
};

TEST_F(PdfParseTest, PageTextInReadingOrderWithoutFormFeeds) {
  std::string path =
      write("a.pdf",
            build_pdf_of_pages({{"Sparse routing (draft)", "caf\xC3\xA9 \xE2\x80\x94 na\xC3\xAFve"}, {"Second page"}}));
  ASSERT_EQ(parse(path), 0);
  // Each page: the library's lines, then the line feed that closes every
  // page with text in the joined form.
  EXPECT_EQ(pages_, (std::vector<PdfPage>{{1, "Sparse routing (draft)\ncaf\xC3\xA9 \xE2\x80\x94 na\xC3\xAFve\n\n\n"},
                                          {2, "Second page\n\n\n"}}));
  // This PDF has no title of its own, so the title joins page 1's lines with a space.
  EXPECT_EQ(title_, "Sparse routing (draft) caf\xC3\xA9 \xE2\x80\x94 na\xC3\xAFve");
}

TEST_F(PdfParseTest, TextlessPagesAreEmptyAndKeepTheirPlace) {
  PdfSpec spec;
  spec.pages = {PdfPageSpec{}, velq::test::page_of_lines({"Only text"}), PdfPageSpec{}};
  ASSERT_EQ(parse(write("scan_2021.pdf", build_pdf(spec))), 0);
  // A page without text is an empty string at its own number, so later pages keep theirs.
  EXPECT_EQ(pages_, (std::vector<PdfPage>{{1, ""}, {2, "Only text\n\n\n"}, {3, ""}}));

  spec.pages = {PdfPageSpec{}, PdfPageSpec{}, PdfPageSpec{}};
  ASSERT_EQ(parse(write("scan_2021.pdf", build_pdf(spec))), 0);
  EXPECT_EQ(pages_, (std::vector<PdfPage>{{1, ""}, {2, ""}, {3, ""}}));
  // With no text anywhere, the title falls back to the file name, with the extension dropped and
  // the underscore turned into a space.
  EXPECT_EQ(title_, "scan 2021");

  std::vector<std::string> agent_pages;
  EXPECT_EQ(parse_pdf_file(write("scan.pdf", build_pdf(spec)), agent_pages), 0);
  // The agent form adds nothing for textless pages, so a scan yields an empty list and still
  // returns 0.
  EXPECT_TRUE(agent_pages.empty());
}

TEST_F(PdfParseTest, UnloadableFilesAreLoadFailures) {
  PdfSpec locked;
  locked.pages = {velq::test::page_of_lines({"Secret text"})};
  locked.title = "A locked paper title";
  locked.locked = true;
  std::string good = build_pdf_of_pages({{"Some text"}});
  struct Case {
    const char* name;
    std::string bytes;
    int error_code;
  } cases[] = {
      {"locked", build_pdf(locked), velq::kPdfErrorPassword},
      {"not a PDF", "garbage garbage garbage garbage", velq::kPdfErrorFormat},
      {"empty", "", velq::kPdfErrorFormat},
      {"truncated", good.substr(0, good.size() / 2), velq::kPdfErrorFormat},
  };
  for (const Case& c : cases) {
    std::string path = write("bad.pdf", c.bytes);
    // Each failing load returns -1 and leaves both outputs empty.
    EXPECT_EQ(parse(path), -1) << c.name;
    EXPECT_TRUE(pages_.empty()) << c.name;
    EXPECT_TRUE(title_.empty()) << c.name;
    ensurePdfiumInitialized();
    // The guard ends with each iteration, so the next parse starts without this lock held.
    std::lock_guard lock(g_pdfium_mutex);
    EXPECT_EQ(velq::load_pdf_file(path).error_code, c.error_code) << c.name;
  }
}

TEST_F(PdfParseTest, DamagedFilesAreReadAsFarAsTheLibraryRepairsThem) {
  const std::string good = build_pdf_of_pages({{"Recovered text"}});
  std::string bad_xref = good;
  // Adding the 10 characters of "startxref\n" lands on the offset number, which is then swapped
  // for 99.
  size_t at = bad_xref.rfind("startxref\n") + 10;
  bad_xref.replace(at, bad_xref.find('\n', at) - at, "99");  // points into the header
  const std::string bad_length = velq::test::with_overlong_stream(good);

  struct Case {
    const std::string& bytes;
    bool complains;
  } cases[] = {{bad_xref, false}, {bad_length, true}};
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    int result = parse(write("damaged.pdf", c.bytes));
    std::string complaints = testing::internal::GetCapturedStderr();
    ASSERT_EQ(result, 0);
    EXPECT_EQ(pages_, (std::vector<PdfPage>{{1, "Recovered text\n\n\n"}}));
    // The library's complaints arrive as routed lines of their own.
    if (c.complains) {
      EXPECT_NE(complaints.find("[pdf] error"), std::string::npos) << complaints;
    }
  }
}

TEST_F(PdfParseTest, UnreadableFilesAreOtherErrors) {
  std::string decoy = write("decoy", build_pdf_of_pages({{"Decoy"}}));
  std::filesystem::create_directory(dir_ / "folder.pdf");
  for (std::string path : {(dir_ / "missing.pdf").string(), (dir_ / "folder.pdf").string(), std::string(),
                           decoy + std::string(1, '\0') + ".pdf"}) {
    EXPECT_EQ(parse(path), -2) << path;
    EXPECT_TRUE(pages_.empty());
    EXPECT_TRUE(title_.empty());
  }
}

// Bytes this process has read through read(2) and its kind so far.
uint64_t bytes_read_by_process() {
  std::ifstream io("/proc/self/io");
  std::string name;
  uint64_t value = 0;
  while (io >> name >> value)
    if (name == "rchar:") return value;
  ADD_FAILURE() << "no rchar in /proc/self/io";
  return 0;
}

TEST_F(PdfParseTest, FilesOverTheSizeLimitAreNotRead) {
  // Sparse: costs no disk, and the check must refuse it before reading.
  std::string path = (dir_ / "huge.pdf").string();
  write_file(path, build_pdf_of_pages({{"Text"}}));
  // 2 << 30 is 2 GiB; truncate grows the small file to each size without writing data.
  for (uint64_t size : {velq::kMaxPdfFileBytes + 1, uint64_t{2} << 30}) {
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
    const uint64_t before = bytes_read_by_process();
    EXPECT_EQ(parse(path), -2) << size;
    // Refused from its size: reading up to the limit first would hold a
    // gigabyte in memory for nothing.
    EXPECT_LT(bytes_read_by_process() - before, uint64_t{1} << 20) << size;
  }
  std::vector<std::string> agent_pages;
  testing::internal::CaptureStderr();
  EXPECT_EQ(parse_pdf_file(path, agent_pages), -2);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "An error occurred: File too large: " + path + "\n");
}

TEST_F(PdfParseTest, AgentFormKeepsEveryTextPageAndReportsFailures) {
  PdfSpec spec;
  spec.pages = {velq::test::page_of_lines({"Body"}), PdfPageSpec{},
                velq::test::page_of_lines({"References", "[1] A. Author."})};
  std::vector<std::string> agent_pages{"kept"};
  // The agent form appends to what the list already holds, skips the textless page, keeps the
  // references page, and ends each page with two line feeds rather than three.
  EXPECT_EQ(parse_pdf_file(write("p.pdf", build_pdf(spec)), agent_pages), 0);
  EXPECT_EQ(agent_pages, (std::vector<std::string>{"kept", "Body\n\n", "References\n[1] A. Author.\n\n"}));

  spec.locked = true;
  testing::internal::CaptureStderr();
  EXPECT_EQ(parse_pdf_file(write("l.pdf", build_pdf(spec)), agent_pages), -1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.ends_with("\nFailed to load document. Error code: 4\n")) << err;

  std::string missing = (dir_ / "missing.pdf").string();
  testing::internal::CaptureStderr();
  EXPECT_EQ(parse_pdf_file(missing, agent_pages), -2);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "An error occurred: Failed to open file: " + missing + "\n");
  // Failures append nothing: the list still holds the three entries from the first call.
  EXPECT_EQ(agent_pages.size(), 3u);
}

TEST_F(PdfParseTest, ReadingKeepsWhatTheIndexerNeeds) {
  PdfSpec spec;
  spec.title = "Sparse routing for small models";
  spec.pages = {velq::test::page_of_lines({"Body"}), velq::test::page_of_lines({"Method"}),
                velq::test::page_of_lines({"References", "[1] A. Author."}),
                velq::test::page_of_lines({"Appendix", "Proof."})};
  std::string path = write("p.pdf", build_pdf(spec));
  ensurePdfiumInitialized();
  std::lock_guard lock(g_pdfium_mutex);
  velq::PdfFileLoad file = velq::load_pdf_file(path);
  ASSERT_EQ(file.status, 0);
  // The References page is taken out of pages and its text kept in references; the appendix after
  // it stays page 4, and page_count still counts all 4.
  velq::PdfReading reading = velq::read_pdf_document(*file.doc, path, true);
  EXPECT_EQ(reading.title, "Sparse routing for small models");
  EXPECT_EQ(reading.page_count, 4);
  EXPECT_EQ(reading.pages,
            (std::vector<PdfPage>{{1, "Body\n\n\n"}, {2, "Method\n\n\n"}, {4, "Appendix\nProof.\n\n\n"}}));
  EXPECT_EQ(reading.references, "References\n[1] A. Author.\n\n\n");
  EXPECT_FALSE(reading.header_missing);

  spec.pages[2] = velq::test::page_of_lines({"References [1] A. Author, Title."});
  path = write("q.pdf", build_pdf(spec));
  file = velq::load_pdf_file(path);
  reading = velq::read_pdf_document(*file.doc, path, true);
  // When the header shares its line with the entries, it is not found: header_missing is set, all
  // 4 pages stay, and references is empty.
  EXPECT_TRUE(reading.header_missing);
  EXPECT_EQ(reading.pages.size(), 4u);
  EXPECT_EQ(reading.references, "");
}

TEST_F(PdfParseTest, EveryPageIsLaidOutOnceAlsoWhenPageOneGivesTheTitle) {
  // Neither a Title entry nor an outline: the title comes from page 1, whose
  // text is taken once for the title and the pages alike (a page that costs
  // most of the time limit must not be paid for twice).
  std::string path = write("p.pdf", build_pdf_of_pages({{"Sparse routing for small models"}, {"Body"}, {"More"}}));
  ensurePdfiumInitialized();
  std::lock_guard lock(g_pdfium_mutex);
  velq::PdfFileLoad file = velq::load_pdf_file(path);
  ASSERT_EQ(file.status, 0);
  velq::PdfReading reading = velq::read_pdf_document(*file.doc, path, true);
  EXPECT_EQ(reading.title, "Sparse routing for small models");
  EXPECT_EQ(reading.pages.size(), 3u);
  // page_texts_read counts the pages laid out; 3 for 3 pages shows that page 1 was not read again
  // for the title.
  EXPECT_EQ(file.doc->page_texts_read(), 3u);
}

TEST(ItemKey, FolderThatHoldsTheFile) {
  EXPECT_EQ(velq::item_key_from_path("/home/u/Zotero/storage/ABCD1234/paper.pdf"), "ABCD1234");
  EXPECT_EQ(velq::item_key_from_path("C:\\Zotero\\storage\\ABCD1234\\paper.pdf"), "ABCD1234");
  EXPECT_EQ(velq::item_key_from_path("storage\\KEY/paper.pdf"), "KEY");
  // A folder with nothing before it, a file at the root, a bare name or an empty folder name each
  // give an empty key.
  EXPECT_EQ(velq::item_key_from_path("KEY/paper.pdf"), "");
  EXPECT_EQ(velq::item_key_from_path("/paper.pdf"), "");
  EXPECT_EQ(velq::item_key_from_path("paper.pdf"), "");
  EXPECT_EQ(velq::item_key_from_path("/a//paper.pdf"), "");
}

TEST_F(PdfParseTest, ConcurrentCallersGetIdenticalResults) {
  std::string path = write("c.pdf", build_pdf_of_pages({{"One"}, {"Two"}, {"Three"}}));
  ASSERT_EQ(parse(path), 0);
  std::vector<std::thread> threads;
  std::vector<std::vector<PdfPage>> results(4);
  for (auto& r : results)
    threads.emplace_back([&path, &r] {
      // Each thread overwrites its own result five times, and every result must equal the
      // single-threaded parse, so concurrent parses must not change each other's output.
      std::string title;
      for (int i = 0; i < 5; ++i) parse_pdf_pages_only(path, r, title);
    });
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, pages_);
}

}  // namespace
