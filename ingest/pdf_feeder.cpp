#include "ingest/pdf_feeder.h"

#include <iostream>

#include "common/file_util.h"
#include "platform/file_stamp.h"

namespace velq {
namespace {

void log_line(const std::string& line) {
  // One write per line: feeders of a batch log side by side.
  std::cerr << (line + "\n") << std::flush;
}

// Makes pdf's key that of the bytes its path holds now: hashed again unless
// the file's stamp is the one taken (settled) before the key was.
void check_key(FeederPdf& pdf) {
  if (pdf.fileKey.empty()) return;
  std::optional<platform::FileStamp> now = platform::file_stamp(pdf.path);
  if (now && pdf.stamp && *now == *pdf.stamp) return;
  pdf.stamp = now && platform::stamp_is_settled(*now) ? now : std::nullopt;
  pdf.fileKey = now ? tryFileSHA256(pdf.path).value_or("") : "";
}

class Feeder {
 public:
  Feeder(PdfJobQueue& jobs, const FeederOptions& options, const FeederHooks& hooks)
      : jobs_(jobs), options_(options), hooks_(hooks) {}
  ~Feeder() { drop_worker(); }

  FeederReport run() {
    while (!jobs_.drained()) {
      if (hooks_.give_way && hooks_.give_way()) break;
      if (hooks_.begin_pdf) hooks_.begin_pdf();
      const bool more = take_one();
      if (hooks_.end_pdf) hooks_.end_pdf();
      if (!more) break;
    }
    if (worker_) worker_->finish();
    drop_worker();
    return report_;
  }

 private:
  void live(int change) {
    if (hooks_.workers_live) hooks_.workers_live(change);
  }
  void drop_worker() {
    if (worker_) live(-1);
    worker_.reset();
  }
  void kept(int64_t bytes) {
    if (bytes != 0 && hooks_.kept_change) hooks_.kept_change(bytes);
  }

  // False when the feeder ends: nothing left, or no worker.
  bool take_one() {
    std::optional<FeederPdf> pdf = jobs_.next();
    if (!pdf) return false;
    const std::string handedOutKey = pdf->fileKey;
    check_key(*pdf);
    PdfJobQueue::Claimed claimed = jobs_.claim(handedOutKey, *pdf);
    kept(claimed.held_change);
    if (claimed.claim == PdfJobQueue::Claim::kWaiting) return true;
    if (claimed.claim == PdfJobQueue::Claim::kSettled) {
      hand_over(*pdf, claimed.outcome, /*logLost=*/true, /*sent=*/false, /*last=*/true);
      return true;
    }
    if (options_.lost && !pdf->fileKey.empty() && options_.lost->contains(pdf->fileKey)) {
      settle(*pdf, PdfOutcome{nullptr, PdfMiss::kLost});
      return true;
    }
    PdfWorkerClient::Result r;
    // A worker that ended before it took the request was not lost on this
    // PDF: the PDF goes to the next worker, and the end counts as one with
    // no PDF to blame.
    do {
      if (!have_worker()) {
        jobs_.give_back(*pdf);
        return false;
      }
      r = worker_->parse(pdf->path, options_.timeout, options_.caps, options_.memory_bound);
    } while (r.outcome == PdfWorkerClient::Outcome::kNotTaken);
    report_.sent += r.outcome == PdfWorkerClient::Outcome::kPathTooLong ? 0 : 1;
    PdfOutcome outcome;
    switch (r.outcome) {
      case PdfWorkerClient::Outcome::kNotTaken:  // not past the loop above
        break;
      case PdfWorkerClient::Outcome::kReply:
        ++report_.replies;
        unblamedEnds_ = 0;
        if (!r.reply.pages.empty()) outcome.reply = std::make_shared<pdf_wire::Reply>(std::move(r.reply));
        break;
      case PdfWorkerClient::Outcome::kPathTooLong:
        log_line("[Index] PDF path too long for a worker, skipped: " + pdf->path.substr(0, 200) + "...");
        break;
      case PdfWorkerClient::Outcome::kWorkerLost:
        ++report_.lost;
        unblamedEnds_ = 0;
        drop_worker();
        log_line("[Index] PDF worker " + r.why + " on " + pdf->path +
                 "; the file counts as failed and is not sent to a worker again until the service restarts");
        if (options_.lost) options_.lost->remember(pdf->fileKey);
        outcome.miss = PdfMiss::kLost;
        // Its copies are missed without a line each.
        settle(*pdf, std::move(outcome), /*logLost=*/false);
        return true;
    }
    settle(*pdf, std::move(outcome));
    return true;
  }

  // A live worker, started when there is none: false when none can be.
  bool have_worker() {
    if (worker_ && worker_->ready()) return true;
    if (worker_) {
      // It ended between PDFs, or before it took one: no PDF to blame.
      drop_worker();
      if (++unblamedEnds_ > options_.max_unblamed_ends) {
        report_.workerError = "it ended " + std::to_string(unblamedEnds_) + " times with no PDF taken";
        return false;
      }
    }
    std::string error;
    worker_ = PdfWorkerClient::start(options_.program, error);
    if (!worker_) {
      report_.workerError = error;
      return false;
    }
    live(+1);
    return true;
  }

  // The outcome of the PDF claimed to be sent, handed to it and to the
  // copies that still hold its bytes.
  void settle(const FeederPdf& pdf, PdfOutcome outcome, bool logLost = true) {
    PdfJobQueue::Settled settled = jobs_.settle(pdf.fileKey, outcome);
    kept(settled.held_change);
    for (FeederPdf& copy : settled.waiting) {
      // A copy may have been replaced while it waited: it is judged by the
      // bytes it holds now, not by the outcome of bytes it no longer has.
      const std::string waitedOn = copy.fileKey;
      check_key(copy);
      if (copy.fileKey != waitedOn)
        jobs_.requeue(copy);
      else
        hand_over(copy, outcome, false, /*sent=*/false, /*last=*/false);
    }
    hand_over(pdf, outcome, logLost, /*sent=*/true, /*last=*/true);
  }

  // sent: pdf is the copy that was sent (a reply's cut page is news for it
  // alone); last: this feeder hands the outcome to no one after it.
  void hand_over(const FeederPdf& pdf, const PdfOutcome& outcome, bool logLost, bool sent, bool last) {
    if (outcome.reply) {
      if (!hooks_.deliver) return;
      // Held nowhere else: its pages move on rather than being copied.
      pdf_wire::Reply reply = last && outcome.reply.use_count() == 1 ? std::move(*outcome.reply) : *outcome.reply;
      if (!sent) reply.first_cut_page = 0;
      hooks_.deliver(pdf, std::move(reply));
      return;
    }
    if (outcome.miss == PdfMiss::kLost && logLost)
      log_line("[Index] " + pdf.path + " made a PDF worker fail earlier in this run; it is not sent to a worker again");
    if (hooks_.miss) hooks_.miss(pdf.fileIndex, outcome.miss);
  }

  std::unique_ptr<PdfWorkerClient> worker_;
  PdfJobQueue& jobs_;
  const FeederOptions& options_;
  const FeederHooks& hooks_;
  FeederReport report_;
  int unblamedEnds_ = 0;  // workers in a row that ended between PDFs
};

}  // namespace

FeederReport run_pdf_feeder(PdfJobQueue& jobs, const FeederOptions& options, const FeederHooks& hooks) {
  return Feeder(jobs, options, hooks).run();
}

}  // namespace velq
