// The worker mode byte for byte, through the real executable.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>
#include <filesystem>

#include "ingest/pdf_worker.h"
#include "support/pdf_writer.h"
#include "support/temp_dir.h"
#include "worker_process.h"

namespace {

using velq::test::build_pdf;
using velq::test::build_pdf_of_pages;
using velq::test::page_of_lines;
using velq::test::PdfPageSpec;
using velq::test::PdfSpec;
using velq::test::run_worker;
using velq::test::TempDir;
using velq::test::WorkerProcess;
using velq::test::write_file;

// The wire format, spelled out independently of the encoder under test.
std::string le32(uint32_t v) {
  return std::string{char(v & 0xFF), char(v >> 8 & 0xFF), char(v >> 16 & 0xFF), char(v >> 24)};
}
std::string request(const std::string& path) { return le32(static_cast<uint32_t>(path.size())) + path; }
// The reply builder writes the page record count before the page count, matching the byte order
// the protocol tests check.
std::string reply(char status, const std::string& title, uint32_t page_count,
                  const std::vector<std::pair<uint32_t, std::string>>& pages) {
  std::string out = std::string(1, status) + le32(static_cast<uint32_t>(pages.size())) + le32(page_count) +
                    le32(static_cast<uint32_t>(title.size())) + title;
  for (const auto& [number, text] : pages) out += le32(number) + le32(static_cast<uint32_t>(text.size())) + text;
  return out;
}
// A failure is status 1 with zero records, a zero page count and an empty title.
const std::string kFailed = reply(1, "", 0, {});

class PdfWorkerTest : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const std::string& bytes) {
    std::string path = (dir_ / "ITEMKEY1" / name).string();
    write_file(path, bytes);
    return path;
  }
  // Three pages with no text; the expected title matches the file name blank-scan.pdf with the
  // hyphen turned into a space.
  std::string textless() {
    PdfSpec spec;
    spec.pages = {PdfPageSpec{}, PdfPageSpec{}, PdfPageSpec{}};
    return write("blank-scan.pdf", build_pdf(spec));
  }
  // Two body pages, references, then an appendix on the fourth page.
  std::string paper() {
    return write("paper.pdf", build_pdf_of_pages({{"Sparse routing for small models"},
                                                  {"Body of the paper"},
                                                  {"References", "[1] A. Author. A title."},
                                                  {"[2] B. Author.", "Appendix", "Proof details."}}));
  }
  std::string damaged() {
    return write("damaged.pdf", velq::test::with_overlong_stream(build_pdf_of_pages({{"Recovered text"}})));
  }
  std::string locked() {
    PdfSpec spec;
    spec.pages = {page_of_lines({"Secret"})};
    spec.locked = true;
    return write("locked.pdf", build_pdf(spec));
  }

  TempDir dir_;
};

TEST_F(PdfWorkerTest, EmptyInputEndsAtOnce) {
  auto run = run_worker("");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "");
}

// Each case runs a fresh worker; the bad path and the missing file are answered with kFailed, and
// the loop does not end.
TEST_F(PdfWorkerTest, SingleRequests) {
  struct Case {
    const char* name;
    std::string path;
    std::string reply;
  } cases[] = {
      {"zero-length path", "", kFailed},
      {"missing file", (dir_ / "missing.pdf").string(), kFailed},
      {"textless PDF", textless(), reply(0, "blank scan", 3, {{1, ""}, {2, ""}, {3, ""}})},
      {"references cut: real page numbers", paper(),
       reply(0, "Sparse routing for small models", 4,
             {{1, "Sparse routing for small models\n\n\n"},
              {2, "Body of the paper\n\n\n"},
              {4, "Appendix\nProof details.\n\n\n"}})},
  };
  for (const Case& c : cases) {
    auto run = run_worker(request(c.path));
    EXPECT_EQ(run.exit_code, 0) << c.name;
    EXPECT_EQ(run.out, c.reply) << c.name;
  }
}

// A single worker answers four requests in the order sent; failures in between do not stop it.
TEST_F(PdfWorkerTest, SeveralRequestsInARowAnswerInOrder) {
  std::string missing = (dir_ / "missing.pdf").string();
  auto run = run_worker(request(paper()) + request(missing) + request(textless()) + request(""));
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, reply(0, "Sparse routing for small models", 4,
                           {{1, "Sparse routing for small models\n\n\n"},
                            {2, "Body of the paper\n\n\n"},
                            {4, "Appendix\nProof details.\n\n\n"}}) +
                         kFailed + reply(0, "blank scan", 3, {{1, ""}, {2, ""}, {3, ""}}) + kFailed);
}

TEST_F(PdfWorkerTest, FirstPageRequestsAnswerTheFirstPageWithTextAmongParses) {
  auto first_page = [](const std::string& path) {
    // The high bit is the first-page flag, written by hand here.
    return le32(0x80000000u | static_cast<uint32_t>(path.size())) + path;
  };
  const std::string late = write("late.pdf", build_pdf_of_pages({{}, {"Second page words"}, {"Third page"}}));
  // Over the attachment size bound: refused before anything is read.
  const std::string big = (dir_ / "ITEMKEY1" / "big.pdf").string();
  write_file(big, "%PDF-1.4\n");
  // The file grows to 1 GiB with only its header written.
  std::filesystem::resize_file(big, uint64_t{1} << 30);
  // A full request between first-page requests still gets the whole reply.
  auto run = run_worker(first_page(late) + request(paper()) + first_page(textless()) + first_page(big) +
                        first_page((dir_ / "missing.pdf").string()) + first_page(paper()));
  EXPECT_EQ(run.exit_code, 0);
  // For late.pdf the page count is 2, page 2 being the first with text, and the title is empty; a
  // textless PDF, the oversized file and a missing file each fail.
  EXPECT_EQ(run.out, reply(0, "", 2, {{2, "Second page words\n\n"}}) +
                         reply(0, "Sparse routing for small models", 4,
                               {{1, "Sparse routing for small models\n\n\n"},
                                {2, "Body of the paper\n\n\n"},
                                {4, "Appendix\nProof details.\n\n\n"}}) +
                         kFailed + kFailed + kFailed + reply(0, "", 1, {{1, "Sparse routing for small models\n\n"}}));
}

// A frame cut short after a good request ends the loop with no reply of its own; an over-cap
// length ends it before the request that follows is read.
TEST_F(PdfWorkerTest, TruncatedOrOverlongRequestsEndTheLoopQuietly) {
  const std::string first = request("");
  const std::string longest = "/" + std::string(65535, 'a');  // exactly the cap: answered
  struct Case {
    const char* name;
    std::string input;
    std::string out;
  } cases[] = {
      {"cut inside the length", first + std::string("\x03\x00", 2), kFailed},
      {"cut inside the path", first + le32(40) + "/tmp/x", kFailed},
      {"length over the cap", le32(64 * 1024 + 1) + std::string(100, 'a') + first, ""},
      {"huge length", le32(0xFFFFFFFF) + first, ""},
      {"length at the cap", request(longest) + first, kFailed + kFailed},
  };
  for (const Case& c : cases) {
    auto run = run_worker(c.input);
    EXPECT_EQ(run.exit_code, 0) << c.name;
    EXPECT_EQ(run.out, c.out) << c.name;
  }
}

TEST_F(PdfWorkerTest, OnlyProtocolBytesReachStandardOutput) {
  auto run =
      run_worker(request(damaged()) + request(write("garbage.pdf", "not a pdf at all, really")) + request(locked()));
  EXPECT_EQ(run.exit_code, 0);
  // The damaged PDF still yields its text, while garbage and the locked PDF each get kFailed.
  EXPECT_EQ(run.out, reply(0, "Recovered text", 1, {{1, "Recovered text\n\n\n"}}) + kFailed + kFailed);
  // The library did complain, on standard error.
  EXPECT_NE(run.err.find("[pdf] error"), std::string::npos) << run.err;
}

TEST(PdfWorkerPriority, IndexNiceSetsTheChildsNiceValue) {
  // getpriority may return -1 as a real value, so errno is cleared to tell a failure apart.
  errno = 0;
  const int own = ::getpriority(PRIO_PROCESS, 0);
  ASSERT_EQ(errno, 0);
  // A child that inherits nice 10 or more could not show whether the worker lowered its priority.
  if (own >= 10) GTEST_SKIP() << "the test already runs at nice " << own;
  struct Case {
    std::optional<std::string> value;
    int nice;
  } cases[] = {{std::nullopt, 10}, {"2", 10}, {"abc", 10}, {"0", own}, {"-5", own}, {"0x5", own}};
  for (const Case& c : cases) {
    WorkerProcess worker({{"VELQUARIN_INDEX_NICE", c.value}});
    // A reply proves the priority step has run.
    ASSERT_TRUE(worker.send(request("")));
    // Waiting for the reply's bytes means the priority step has run before the child is inspected.
    ASSERT_TRUE(worker.wait_for_output(kFailed.size()));
    errno = 0;
    int child = ::getpriority(PRIO_PROCESS, worker.pid());
    ASSERT_EQ(errno, 0);
    EXPECT_EQ(child, c.nice) << c.value.value_or("<unset>");
    EXPECT_EQ(worker.finish(), 0);
    EXPECT_EQ(worker.out(), kFailed);
  }
}

TEST(PdfWorkerStarter, AWorkerWhoseStarterIsGoneEndsBeforeItReadsAnything) {
  struct Case {
    const char* value;
    std::optional<int> pid;
  } cases[] = {{"123", 123}, {"1", 1}, {"", std::nullopt}, {"0", std::nullopt}, {"-4", std::nullopt},
               {"12x", std::nullopt}, {"99999999999", std::nullopt}};
  // Only a whole positive decimal number that fits parses; zero, a sign, trailing characters or
  // overflow all give nullopt.
  for (const Case& c : cases) EXPECT_EQ(velq::worker_parent_pid(c.value), c.pid) << c.value;
  EXPECT_EQ(velq::worker_parent_pid(nullptr), std::nullopt);

  // Named parent 1: the test is not it, as it would not be for a worker
  // whose service died before the worker ran.
  WorkerProcess orphan({{velq::kPdfWorkerParentVariable, std::string("1")}});
  orphan.send(request(""));
  EXPECT_EQ(orphan.finish(), 0);
  // A worker whose named parent is not its real one exits with code 0 and writes nothing, not even
  // for a request already sent.
  EXPECT_EQ(orphan.out(), "");

  WorkerProcess child({{velq::kPdfWorkerParentVariable, std::to_string(::getpid())}});
  ASSERT_TRUE(child.send(request("")));
  ASSERT_TRUE(child.wait_for_output(kFailed.size()));
  EXPECT_EQ(child.finish(), 0);
  // With the test named as its parent, the same empty request is answered.
  EXPECT_EQ(child.out(), kFailed);
}

}  // namespace
