#pragma once
// One feeder of a batch: takes the batch's PDFs from the queue its feeders
// share (PdfJobQueue), one at a time, sends each to its worker, and hands
// every reply with pages on. A worker lost on a PDF (crashed, hung past the
// deadline, went over its memory bound, or broke the protocol) costs that PDF
// alone, which is charged with the loss: the feeder starts a new worker for
// the next one, as often as that happens, since each loss uses up one PDF. A
// PDF whose bytes a worker was lost on before (in any feeder, batch or
// first-page read of this run) is not sent again. A worker that ended before
// it took a PDF (between PDFs, or just as the request went in) was not lost
// on it: the PDF goes to the next worker, uncharged.
//
// Before a PDF is sent, and before a loss is looked up or remembered by its
// key, the key is checked against the file as it is then: when the file's
// stamp changed since it was hashed, it is hashed again, so that what is
// looked up and remembered is always the bytes sent. So is the key of a copy
// that waited on its twin, when the twin settles: a copy whose bytes changed
// meanwhile goes back to the queue as a PDF of its own.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ingest/lost_pdfs.h"
#include "ingest/pdf_job_queue.h"
#include "ingest/pdf_worker_client.h"
#include "ingest/pdf_worker_protocol.h"

namespace velq {

struct FeederOptions {
  std::string program;  // the worker program, for restarts
  std::chrono::milliseconds timeout{std::chrono::seconds(300)};  // per PDF
  uint64_t memory_bound = kDefaultPdfWorkerMemoryBytes;           // per worker; 0: none
  // Workers in a row that ended with no PDF to blame (between PDFs, or
  // before taking one), before the feeder gives up: a broken program must
  // not be started for ever.
  int max_unblamed_ends = kMaxUnblamedWorkerEnds;
  pdf_wire::ReplyCaps caps;
  // Looked up before each send and told of each loss; null: neither.
  LostPdfs* lost = nullptr;
};

// A reply with at least one page, for pdf (its fileKey that of the bytes
// parsed).
using DeliverReply = std::function<void(const FeederPdf& pdf, pdf_wire::Reply reply)>;
using ReportMiss = std::function<void(uint64_t fileIndex, PdfMiss why)>;

// What the feeder asks of the batch around it; each may be empty.
struct FeederHooks {
  DeliverReply deliver;
  ReportMiss miss;
  // The change in bytes of pages kept for copies still to come.
  std::function<void(int64_t bytes)> kept_change;
  // Before the next PDF is taken: true ends the feeder (its slot is wanted
  // elsewhere).
  std::function<bool()> give_way;
  // Around each PDF taken: begin may wait for room for its text.
  std::function<void()> begin_pdf;
  std::function<void()> end_pdf;
  // A worker of this feeder started (+1) or ended (-1).
  std::function<void(int change)> workers_live;
};

struct FeederReport {
  size_t sent = 0;     // PDFs sent to a worker
  size_t replies = 0;  // PDFs answered (with or without pages)
  size_t lost = 0;     // PDFs a worker was lost on now
  // Not empty: the feeder ended with PDFs left, since no worker could be
  // started (or each ended with no PDF to blame); says why.
  std::string workerError;
};

// Runs the feeder on the calling thread until the queue has no PDF left, it
// gives way, or it has no worker; its worker, started when a PDF is first
// sent, is finished or killed before it returns.
// Every PDF it takes ends delivered, reported to miss, or given back to the
// queue; copies that take a PDF's outcome with it are handed over as well.
FeederReport run_pdf_feeder(PdfJobQueue& jobs, const FeederOptions& options, const FeederHooks& hooks);

}  // namespace velq
