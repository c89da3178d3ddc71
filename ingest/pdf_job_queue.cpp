/*
 * Hands out a batch's PDFs in order, so that copies sharing a file key share one send. All state
 * sits behind one mutex: order_ holds what is still to be handed out, and files_ tracks each key
 * through kUnsent, kOut and kDone. Each PDF is taken with next, claimed, and then settled or given
 * back. A settled reply is dropped once toCome, the count of its copies still in order_, reaches
 * zero.
 */
#include "ingest/pdf_job_queue.h"

#include <unordered_set>
#include <utility>

namespace velq {

// Example: keys a, a and b plus two empty keys count 2 + 2 = 4, since PDFs without a key cannot be
// matched.
size_t distinct_files(const std::vector<FeederPdf>& jobs) {
  std::unordered_set<std::string> keys;
  size_t unkeyed = 0;
  for (const FeederPdf& job : jobs) {
    if (job.fileKey.empty())
      ++unkeyed;
    else
      keys.insert(job.fileKey);
  }
  return keys.size() + unkeyed;
}

uint64_t reply_text_bytes(const pdf_wire::Reply& reply) { return reply.title.size() + page_text_bytes(reply.pages); }

PdfJobQueue::PdfJobQueue(std::vector<FeederPdf> jobs) {
  for (FeederPdf& job : jobs) {
    if (!job.fileKey.empty()) ++files_[job.fileKey].toCome;
    order_.push_back(std::move(job));
  }
}

std::optional<FeederPdf> PdfJobQueue::next() {
  std::lock_guard lock(mutex_);
  if (order_.empty()) return std::nullopt;
  FeederPdf job = std::move(order_.front());
  order_.pop_front();
  return job;
}

int64_t PdfJobQueue::forget_if_unclaimed(File& file) {
  if (file.toCome > 0 || file.state != File::kDone || !file.outcome.reply) return 0;
  const int64_t bytes = static_cast<int64_t>(reply_text_bytes(*file.outcome.reply));
  file.outcome.reply.reset();
  // Pages not kept: a copy that turns up after all (a file replaced by
  // these bytes meanwhile) is sent again.
  file.state = File::kUnsent;
  return -bytes;
}

PdfJobQueue::Claimed PdfJobQueue::claim(const std::string& handedOutKey, const FeederPdf& pdf) {
  Claimed out;
  std::lock_guard lock(mutex_);
  File* handedOut = handedOutKey.empty() ? nullptr : &files_[handedOutKey];
  // The count comes off the key the PDF was handed out with, because that is the key it was
  // counted under in order_, even when its bytes now have another key.
  if (handedOut && handedOut->toCome > 0) --handedOut->toCome;
  if (!pdf.fileKey.empty()) {
    File& file = files_[pdf.fileKey];
    switch (file.state) {
      case File::kUnsent:
        file.state = File::kOut;
        break;
      case File::kOut:
        file.waiting.push_back(pdf);
        out.claim = Claim::kWaiting;
        break;
      case File::kDone:
        out.claim = Claim::kSettled;
        out.outcome = file.outcome;
        break;
    }
  }
  // This runs after the switch, so a settled outcome is copied first; the caller's shared_ptr
  // keeps the reply alive even if it is dropped here.
  if (handedOut) out.held_change = forget_if_unclaimed(*handedOut);
  return out;
}

PdfJobQueue::Settled PdfJobQueue::settle(const std::string& fileKey, PdfOutcome outcome) {
  Settled out;
  if (fileKey.empty()) return out;
  std::lock_guard lock(mutex_);
  File& file = files_[fileKey];
  file.state = File::kDone;
  file.outcome = std::move(outcome);
  out.waiting = std::move(file.waiting);
  file.waiting.clear();
  // The reply is kept only while copies are still to come; for example, with toCome at 2 its bytes
  // are reported as held.
  if (file.toCome > 0 && file.outcome.reply)
    out.held_change = static_cast<int64_t>(reply_text_bytes(*file.outcome.reply));
  else
    file.outcome.reply.reset();
  return out;
}

void PdfJobQueue::give_back(const FeederPdf& pdf) {
  std::lock_guard lock(mutex_);
  std::vector<FeederPdf> back{pdf};
  if (!pdf.fileKey.empty()) {
    File& file = files_[pdf.fileKey];
    file.state = File::kUnsent;
    for (FeederPdf& copy : file.waiting) back.push_back(std::move(copy));
    file.waiting.clear();
    // Each PDF put back will be claimed again, so a PDF with two waiting copies adds 3.
    file.toCome += back.size();
  }
  // Pushed in reverse so the given-back PDF comes first and its copies follow in their own order.
  for (auto it = back.rbegin(); it != back.rend(); ++it) order_.push_front(std::move(*it));
}

void PdfJobQueue::requeue(const FeederPdf& pdf) {
  std::lock_guard lock(mutex_);
  // Claimed again with this key handed out: counted to come until then, so
  // that pages kept for it are not given up first.
  if (!pdf.fileKey.empty()) ++files_[pdf.fileKey].toCome;
  order_.push_front(pdf);
}

std::vector<FeederPdf> PdfJobQueue::take_rest() {
  std::lock_guard lock(mutex_);
  std::vector<FeederPdf> rest(std::make_move_iterator(order_.begin()), std::make_move_iterator(order_.end()));
  order_.clear();
  for (const FeederPdf& pdf : rest)
    if (!pdf.fileKey.empty()) --files_[pdf.fileKey].toCome;
  return rest;
}

bool PdfJobQueue::drained() const {
  std::lock_guard lock(mutex_);
  return order_.empty();
}

}  // namespace velq
