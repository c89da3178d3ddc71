// The PDFs a batch's feeders share: each file sent once, its outcome handed
// to every copy, and pages kept for copies only while some are to come.

#include "ingest/pdf_job_queue.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using velq::FeederPdf;
using velq::PdfJobQueue;
using velq::PdfMiss;
using velq::PdfOutcome;
using Claim = PdfJobQueue::Claim;

FeederPdf pdf(uint64_t row, const std::string& key) { return {row, "/s/" + std::to_string(row) + ".pdf", key, {}}; }

PdfOutcome pages(const std::string& text) {
  auto reply = std::make_shared<velq::pdf_wire::Reply>();
  reply->title = "t";
  reply->pages = {{1, text}};
  return {reply, PdfMiss::kUnreadable};
}

// Hands out the next PDF and claims it under its own key.
PdfJobQueue::Claimed take(PdfJobQueue& jobs, uint64_t row) {
  std::optional<FeederPdf> next = jobs.next();
  EXPECT_TRUE(next);
  if (!next) return {};
  EXPECT_EQ(next->fileIndex, row);
  return jobs.claim(next->fileKey, *next);
}

TEST(PdfJobQueue, CopiesAreSentOnceAndTakeTheirTwinsOutcome) {
  struct Case {
    const char* what;
    PdfOutcome outcome;
    int64_t keptBytes;  // for the copy still to come
  } cases[] = {
      {"pages", pages("12345"), 6},
      {"a lost worker", {nullptr, PdfMiss::kLost}, 0},
  };
  for (const Case& c : cases) {
    PdfJobQueue jobs({pdf(0, "k"), pdf(1, "k"), pdf(2, "m"), pdf(3, "k")});
    EXPECT_EQ(velq::distinct_files({pdf(0, "k"), pdf(1, "k"), pdf(2, "m"), pdf(3, "")}), 3u);
    EXPECT_EQ(take(jobs, 0).claim, Claim::kSend) << c.what;
    EXPECT_EQ(take(jobs, 1).claim, Claim::kWaiting) << c.what << ": its twin is out";
    EXPECT_EQ(take(jobs, 2).claim, Claim::kSend) << c.what;
    PdfJobQueue::Settled settled = jobs.settle("k", c.outcome);
    ASSERT_EQ(settled.waiting.size(), 1u) << c.what;
    EXPECT_EQ(settled.waiting[0].fileIndex, 1u);
    EXPECT_EQ(settled.held_change, c.keptBytes) << c.what;
    PdfJobQueue::Claimed last = take(jobs, 3);
    EXPECT_EQ(last.claim, Claim::kSettled) << c.what;
    EXPECT_EQ(last.outcome.reply, c.outcome.reply) << c.what;
    EXPECT_EQ(last.outcome.miss, c.outcome.miss) << c.what;
    EXPECT_EQ(last.held_change, -c.keptBytes) << c.what << ": the last copy ends the keeping";
    EXPECT_TRUE(jobs.drained());
  }
}

// A PDF that could not be sent goes back, with the copies waiting on it, to
// the front; what was never handed out can be taken away whole.
TEST(PdfJobQueue, APdfGivenBackComesFirstWithItsCopies) {
  PdfJobQueue jobs({pdf(0, "k"), pdf(1, "k"), pdf(2, "m"), pdf(3, "n")});
  ASSERT_EQ(take(jobs, 0).claim, Claim::kSend);
  ASSERT_EQ(take(jobs, 1).claim, Claim::kWaiting);
  jobs.give_back(pdf(0, "k"));
  EXPECT_EQ(take(jobs, 0).claim, Claim::kSend);
  EXPECT_EQ(take(jobs, 1).claim, Claim::kWaiting);
  std::vector<FeederPdf> rest = jobs.take_rest();
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_EQ(rest[0].fileIndex, 2u);
  EXPECT_EQ(rest[1].fileIndex, 3u);
  EXPECT_TRUE(jobs.drained());
  EXPECT_FALSE(jobs.next());
}

// A copy whose file holds other bytes by its turn is a file of its own:
// sent, and no longer a reason to keep its old twin's pages.
TEST(PdfJobQueue, ACopyWhoseBytesChangedIsSentAsItsOwnFile) {
  PdfJobQueue jobs({pdf(0, "k"), pdf(1, "k")});
  ASSERT_EQ(take(jobs, 0).claim, Claim::kSend);
  ASSERT_EQ(jobs.settle("k", pages("abc")).held_change, 4);
  std::optional<FeederPdf> changed = jobs.next();
  ASSERT_TRUE(changed);
  changed->fileKey = "new";
  PdfJobQueue::Claimed claimed = jobs.claim("k", *changed);
  EXPECT_EQ(claimed.claim, Claim::kSend);
  EXPECT_EQ(claimed.held_change, -4);
}

// A copy replaced while it waited for its twin is put back under the key of
// its new bytes and claimed anew like any PDF: sent, waiting on another
// twin, or taking a settled outcome; the pages kept for the copies of both
// files are given up with their last copy, not before.
TEST(PdfJobQueue, AWaitingCopyWhoseBytesChangedIsClaimedAnew) {
  struct Case {
    const char* newKey;
    Claim claim;
  } cases[] = {{"fresh", Claim::kSend}, {"m", Claim::kWaiting}, {"d", Claim::kSettled}};
  for (const Case& c : cases) {
    PdfJobQueue jobs({pdf(0, "k"), pdf(1, "k"), pdf(2, "m"), pdf(3, "d"), pdf(4, "d"), pdf(5, "k")});
    ASSERT_EQ(take(jobs, 0).claim, Claim::kSend);
    ASSERT_EQ(take(jobs, 1).claim, Claim::kWaiting);
    ASSERT_EQ(take(jobs, 2).claim, Claim::kSend);
    ASSERT_EQ(take(jobs, 3).claim, Claim::kSend);
    ASSERT_EQ(jobs.settle("d", pages("xy")).held_change, 3) << c.newKey << ": kept for row 4";
    PdfJobQueue::Settled settled = jobs.settle("k", pages("abc"));
    EXPECT_EQ(settled.held_change, 4) << c.newKey << ": kept for row 5";
    ASSERT_EQ(settled.waiting.size(), 1u);

    FeederPdf replaced = settled.waiting[0];
    replaced.fileKey = c.newKey;
    jobs.requeue(replaced);
    PdfJobQueue::Claimed again = take(jobs, 1);
    EXPECT_EQ(again.claim, c.claim) << c.newKey;
    EXPECT_EQ(again.held_change, 0) << c.newKey;
    if (c.claim == Claim::kSettled) {
      ASSERT_TRUE(again.outcome.reply) << c.newKey;
      EXPECT_EQ(again.outcome.reply->pages[0].text, "xy");
    }
    PdfJobQueue::Claimed lastOfD = take(jobs, 4);
    EXPECT_EQ(lastOfD.claim, Claim::kSettled) << c.newKey << ": not sent again";
    EXPECT_EQ(lastOfD.held_change, -3) << c.newKey;
    PdfJobQueue::Claimed lastOfK = take(jobs, 5);
    EXPECT_EQ(lastOfK.claim, Claim::kSettled) << c.newKey;
    EXPECT_EQ(lastOfK.held_change, -4) << c.newKey;
    EXPECT_TRUE(jobs.drained());
  }
}

}  // namespace
