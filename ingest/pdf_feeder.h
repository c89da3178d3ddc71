#pragma once
// One feeder of a batch: sends its share of the batch's PDFs to its worker,
// one at a time, and hands every reply with pages on. A worker lost on a PDF
// (crashed, hung past the deadline, went over its memory bound, or broke the
// protocol) costs that PDF
// alone: the feeder restarts a worker, up to max_restarts times per batch,
// and goes on with its next PDF. PDFs it cannot send (no worker left) are
// left for the next scan, which lists them again since nothing recorded
// them. A PDF whose bytes a worker was lost on before (in any feeder, batch
// or first-page read of this run) is not sent again: copies of one bad file
// dealt to the same feeder cost one timeout between them.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ingest/lost_pdfs.h"
#include "ingest/pdf_worker_client.h"
#include "ingest/pdf_worker_protocol.h"

namespace velq {

struct FeederPdf {
  uint64_t fileIndex = 0;  // the row's index in the batch's files
  std::string path;
  // The SHA-256 of the bytes the PDF had before it was sent: a worker lost
  // on it is remembered by these, not by whatever the path holds afterwards.
  // Empty: neither looked up nor remembered.
  std::string fileKey;
};

struct FeederOptions {
  std::string program;  // the worker program, for restarts
  std::chrono::milliseconds timeout{std::chrono::seconds(300)};  // per PDF
  uint64_t memory_bound = kDefaultPdfWorkerMemoryBytes;           // per worker; 0: none
  int max_restarts = 3;
  pdf_wire::ReplyCaps caps;
  // Looked up before each send and told of each loss; null: neither.
  LostPdfs* lost = nullptr;
};

struct FeederReport {
  size_t replies = 0;   // PDFs answered (with or without pages)
  size_t skipped = 0;   // PDFs whose worker was lost on them (now or before), or too long a path
  size_t left = 0;      // PDFs never sent: no worker left
  size_t lostBefore = 0;  // of skipped: not sent, a worker was lost on the same bytes before
  int restarts = 0;
};

// A reply with at least one page, for the PDF at fileIndex.
using DeliverReply = std::function<void(uint64_t fileIndex, pdf_wire::Reply reply)>;

// Why a PDF gave no pages.
enum class PdfMiss {
  kUnreadable,  // it will fail again: the worker answered without pages, or the path cannot be sent
  kLost,        // its worker was lost on it (crashed, hung or broke the protocol): it may do so again
  kNotSent,     // never sent (no worker or no thread left): it may well be read next time
};
using ReportMiss = std::function<void(uint64_t fileIndex, PdfMiss why)>;

// Runs the feeder to its end on the calling thread; the worker (which may be
// null: then one is started first, counting as a restart) is finished or
// killed before it returns. Each skipped or left PDF gets a line on standard
// error. Every PDF of the share ends either delivered or reported to miss
// (when given), exactly once.
FeederReport run_pdf_feeder(std::unique_ptr<PdfWorkerClient> worker, const std::vector<FeederPdf>& pdfs,
                            const FeederOptions& options, const DeliverReply& deliver, const ReportMiss& miss = {});

}  // namespace velq
