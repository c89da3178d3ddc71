// The parent side of the PDF worker protocol, against the real worker and
// against a fake one that answers wrongly on purpose (fake_pdf_worker.cpp).

#include "ingest/pdf_worker_client.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>

#include "ingest/pdf_feeder.h"
#include "platform/process.h"
#include "support/pdf_writer.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;
using velq::PdfWorkerClient;
using velq::test::TempDir;
using Outcome = PdfWorkerClient::Outcome;

class PdfWorkerParent : public ::testing::Test {
 protected:
  // As in the service: a write to a worker that died fails with EPIPE.
  void SetUp() override { ::signal(SIGPIPE, SIG_IGN); }

  std::unique_ptr<PdfWorkerClient> start(const std::string& program) {
    std::string error;
    auto worker = PdfWorkerClient::start(program, error);
    EXPECT_TRUE(worker) << error;
    return worker;
  }
  // The fake worker under a name of our choice ("once": it exits after one
  // reply).
  std::string fake_named(const std::string& name) {
    fs::path link = scratch_ / name;
    fs::create_symlink(VELQ_FAKE_PDF_WORKER, link);
    return link.string();
  }
  // Whether pid is gone and reaped (not a zombie of ours).
  static bool reaped(int pid) { return !velq::platform::has_exited(pid).has_value(); }

  TempDir scratch_;
};

TEST_F(PdfWorkerParent, RealWorkerAnswersWithTitleAndRealPageNumbers) {
  fs::path pdf = scratch_ / "a" / "paper.pdf";
  velq::test::write_file(pdf, velq::test::build_pdf_of_pages({{"first page words"}, {"second page words"}}));
  auto worker = start(VELQ_AGENT_BINARY);
  ASSERT_TRUE(worker);
  auto r = worker->parse(pdf.string(), 60s);
  ASSERT_EQ(r.outcome, Outcome::kReply) << r.why;
  EXPECT_EQ(r.reply.status, velq::pdf_wire::kStatusOk);
  ASSERT_EQ(r.reply.pages.size(), 2u);
  EXPECT_EQ(r.reply.pages[0].number, 1u);
  EXPECT_EQ(r.reply.pages[1].number, 2u);
  EXPECT_NE(r.reply.pages[1].text.find("second page words"), std::string::npos);

  // A file that is no PDF is a failed parse, not a lost worker.
  auto missing = worker->parse((scratch_ / "missing.pdf").string(), 60s);
  ASSERT_EQ(missing.outcome, Outcome::kReply);
  EXPECT_EQ(missing.reply.status, velq::pdf_wire::kStatusFailed);
  EXPECT_TRUE(missing.reply.pages.empty());
  EXPECT_TRUE(worker->alive());
  const int pid = worker->pid();
  EXPECT_EQ(worker->finish(), 0) << "closing its input ends the worker with 0";
  EXPECT_TRUE(reaped(pid));
}

TEST_F(PdfWorkerParent, FirstPagesAndParsesShareOneWorker) {
  fs::path pdf = scratch_ / "a" / "late.pdf";
  velq::test::write_file(pdf, velq::test::build_pdf_of_pages({{}, {"second page words"}, {"third"}}));
  auto worker = start(VELQ_AGENT_BINARY);
  ASSERT_TRUE(worker);
  auto first = worker->first_page(pdf.string(), 60s);
  ASSERT_EQ(first.outcome, Outcome::kReply) << first.why;
  ASSERT_EQ(first.reply.pages.size(), 1u);
  EXPECT_EQ(first.reply.pages[0].number, 2u);
  EXPECT_NE(first.reply.pages[0].text.find("second page words"), std::string::npos);
  EXPECT_EQ(first.reply.title, "");
  auto whole = worker->parse(pdf.string(), 60s);
  ASSERT_EQ(whole.outcome, Outcome::kReply) << whole.why;
  EXPECT_EQ(whole.reply.pages.size(), 3u);
  auto none = worker->first_page((scratch_ / "missing.pdf").string(), 60s);
  ASSERT_EQ(none.outcome, Outcome::kReply);
  EXPECT_TRUE(none.reply.pages.empty());
  EXPECT_TRUE(worker->alive());
}

TEST_F(PdfWorkerParent, AFirstPageReplyOfMoreThanOnePageLosesTheWorker) {
  auto worker = start(VELQ_FAKE_PDF_WORKER);
  ASSERT_TRUE(worker);
  auto good = worker->first_page("/x/good.pdf", 5s);
  ASSERT_EQ(good.outcome, Outcome::kReply) << good.why;
  ASSERT_EQ(good.reply.pages.size(), 1u);
  EXPECT_EQ(good.reply.pages[0].text, "good.pdf page 1");
  // The fake answers every request for this name with two pages.
  auto two = worker->first_page("/x/badnumber.pdf", 5s);
  EXPECT_EQ(two.outcome, Outcome::kWorkerLost);
  EXPECT_EQ(two.why, "sent a reply over its size limits");
  EXPECT_FALSE(worker->alive());
}

TEST_F(PdfWorkerParent, WorkersThatBreakTheProtocolAreKilledAndReaped) {
  struct Case {
    const char* file;
    std::string why;
  } cases[] = {
      {"/x/overcap.pdf", "sent a reply over its size limits"},
      {"/x/badnumber.pdf", "sent page numbers out of order"},
      {"/x/cut.pdf", "ended"},
      {"/x/crash.pdf", "ended"},
      {"/x/hang.pdf", "timed out after 400 ms"},
  };
  for (const Case& c : cases) {
    auto worker = start(VELQ_FAKE_PDF_WORKER);
    ASSERT_TRUE(worker);
    const int pid = worker->pid();
    auto started = std::chrono::steady_clock::now();
    auto r = worker->parse(c.file, 400ms);
    EXPECT_EQ(r.outcome, Outcome::kWorkerLost) << c.file;
    EXPECT_EQ(r.why, c.why) << c.file;
    EXPECT_TRUE(r.reply.pages.empty()) << c.file;
    EXPECT_FALSE(worker->alive()) << c.file;
    EXPECT_TRUE(reaped(pid)) << c.file;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << c.file;
    // Dead for good: no request reaches another process.
    EXPECT_EQ(worker->parse("/x/good.pdf", 1s).outcome, Outcome::kWorkerLost);
  }
}

// A worker that ends after its reply, before it reads the next request
// (gone before the request is written, or ending just as it goes in), was
// lost on no PDF: the verdict says the request was not taken, while a worker
// that read its request and then died was lost on it.
TEST_F(PdfWorkerParent, AWorkerThatEndsBeforeTakingTheRequestIsNotLostOnIt) {
  struct Case {
    const char* program;
    int replies;     // good replies before the request not taken
    bool seenGone;   // the worker is seen to have ended before the request
  } cases[] = {
      {"fake-once", 1, true},    // the write finds no reader
      {"fake-flaky", 2, false},  // it ends with the request unread in its pipe
  };
  for (const Case& c : cases) {
    auto worker = start(fake_named(c.program));
    ASSERT_TRUE(worker);
    const int pid = worker->pid();
    for (int i = 0; i < c.replies; ++i) ASSERT_EQ(worker->parse("/x/good.pdf", 5s).outcome, Outcome::kReply) << c.program;
    if (c.seenGone) {
      ASSERT_TRUE(velq::test::wait_until([&] { return worker->ended_by_itself(); }, 10s)) << c.program;
      EXPECT_FALSE(worker->ready()) << c.program;
    } else {
      EXPECT_TRUE(worker->ready()) << c.program << ": it is still there";
    }
    auto r = worker->parse("/x/next.pdf", 5s);
    EXPECT_EQ(r.outcome, Outcome::kNotTaken) << c.program << ": " << r.why;
    EXPECT_EQ(r.why, "ended before it took the request") << c.program;
    EXPECT_FALSE(worker->alive()) << c.program;
    EXPECT_TRUE(reaped(pid)) << c.program;
  }
  // Read whole, then died on: the PDF is to blame.
  auto worker = start(VELQ_FAKE_PDF_WORKER);
  ASSERT_TRUE(worker);
  EXPECT_EQ(worker->parse("/x/crash.pdf", 5s).outcome, Outcome::kWorkerLost);
}

TEST_F(PdfWorkerParent, PathsOverTheRequestCapAreNotSentAndCostNoWorker) {
  auto worker = start(VELQ_FAKE_PDF_WORKER);
  ASSERT_TRUE(worker);
  auto r = worker->parse(std::string(velq::pdf_wire::kMaxRequestPathBytes + 1, 'p'), 5s);
  EXPECT_EQ(r.outcome, Outcome::kPathTooLong);
  auto good = worker->parse("/x/good.pdf", 5s);
  ASSERT_EQ(good.outcome, Outcome::kReply);
  EXPECT_EQ(good.reply.title, "title of good.pdf");
}

TEST_F(PdfWorkerParent, AProgramThatCannotStartIsReported) {
  std::string error;
  EXPECT_FALSE(PdfWorkerClient::start((scratch_ / "no-such-worker").string(), error));
  EXPECT_FALSE(error.empty());
}

// ---- Feeders: a lost worker costs one PDF, and is replaced ----

struct Delivered {
  uint64_t fileIndex;
  velq::pdf_wire::Reply reply;
};

// Runs one feeder over the PDFs named (under "/x/"), row i * 10 each.
velq::FeederReport feed(const std::string& program, const std::vector<std::string>& names,
                        std::vector<Delivered>& delivered, std::chrono::milliseconds timeout = 5s,
                        std::vector<velq::FeederPdf>* left = nullptr) {
  std::vector<velq::FeederPdf> pdfs;
  for (size_t i = 0; i < names.size(); ++i) pdfs.push_back({i * 10, "/x/" + names[i], "", std::nullopt});
  velq::PdfJobQueue jobs(std::move(pdfs));
  velq::FeederOptions options;
  options.program = program;
  options.timeout = timeout;
  velq::FeederHooks hooks;
  hooks.deliver = [&](const velq::FeederPdf& pdf, velq::pdf_wire::Reply reply) {
    delivered.push_back({pdf.fileIndex, std::move(reply)});
  };
  velq::FeederReport report = velq::run_pdf_feeder(jobs, options, hooks);
  if (left) *left = jobs.take_rest();
  return report;
}

std::vector<uint64_t> indexes_of(const std::vector<Delivered>& delivered) {
  std::vector<uint64_t> out;
  for (const auto& d : delivered) out.push_back(d.fileIndex);
  return out;
}

// Each loss is charged to its PDF and the worker replaced, however many
// PDFs in a row lose one.
TEST_F(PdfWorkerParent, FeederSkipsOnlyThePdfsThatCrashOrHangItsWorker) {
  struct Case {
    std::vector<std::string> names;
    std::vector<uint64_t> delivered;
    size_t lost;
  } cases[] = {
      {{"a.pdf", "crash.pdf", "b.pdf", "hang.pdf", "c.pdf"}, {0, 20, 40}, 2},
      {{"crash1.pdf", "crash2.pdf", "crash3.pdf", "crash4.pdf", "crash5.pdf", "a.pdf"}, {50}, 5},
  };
  for (const Case& c : cases) {
    std::vector<Delivered> delivered;
    std::vector<velq::FeederPdf> left;
    auto report = feed(VELQ_FAKE_PDF_WORKER, c.names, delivered, 500ms, &left);
    EXPECT_EQ(indexes_of(delivered), c.delivered) << c.names[0];
    EXPECT_EQ(report.replies, c.delivered.size()) << c.names[0];
    EXPECT_EQ(report.lost, c.lost) << c.names[0];
    EXPECT_EQ(report.sent, c.names.size()) << c.names[0];
    EXPECT_TRUE(report.workerError.empty()) << report.workerError;
    EXPECT_TRUE(left.empty()) << c.names[0];
    ASSERT_FALSE(delivered.empty());
    EXPECT_EQ(delivered.back().reply.title, "title of " + c.names.back());
    ASSERT_EQ(delivered.back().reply.pages.size(), 2u);
    EXPECT_EQ(delivered.back().reply.pages[1].number, 3u);
  }
}

// A worker that ends after its replies (after each one, or after every
// second one just as the next request goes in) was lost on no PDF: the next
// PDF goes to a new worker, and every PDF is answered, none charged.
TEST_F(PdfWorkerParent, AFeederGoesOnWithAWorkerThatEndsAfterItsReplies) {
  for (const char* program : {"fake-once", "fake-flaky"}) {
    std::vector<Delivered> delivered;
    std::vector<std::string> names;
    for (int i = 0; i < 10; ++i) names.push_back("p" + std::to_string(i) + ".pdf");
    std::vector<velq::FeederPdf> left;
    auto report = feed(fake_named(program), names, delivered, 5s, &left);
    EXPECT_TRUE(report.workerError.empty()) << program << ": " << report.workerError;
    EXPECT_TRUE(left.empty()) << program;
    EXPECT_EQ(report.lost, 0u) << program;
    EXPECT_EQ(report.sent, names.size()) << program << ": a request not taken is not counted sent";
    EXPECT_EQ(indexes_of(delivered), (std::vector<uint64_t>{0, 10, 20, 30, 40, 50, 60, 70, 80, 90})) << program;
  }
}

TEST_F(PdfWorkerParent, FeederWithoutAStartableWorkerGivesEverythingBack) {
  std::vector<Delivered> delivered;
  std::vector<velq::FeederPdf> left;
  auto report = feed((scratch_ / "no-such-worker").string(), {"a.pdf", "b.pdf"}, delivered, 5s, &left);
  EXPECT_TRUE(delivered.empty());
  EXPECT_FALSE(report.workerError.empty());
  EXPECT_EQ(report.sent, 0u);
  EXPECT_EQ(left.size(), 2u) << "for the next scan";
}

}  // namespace
