#include "ingest/pdf_feeder.h"

#include <iostream>

namespace velq {
namespace {

void log_line(const std::string& line) {
  // One write per line: feeders of a batch log side by side.
  std::cerr << (line + "\n") << std::flush;
}

}  // namespace

FeederReport run_pdf_feeder(std::unique_ptr<PdfWorkerClient> worker, const std::vector<FeederPdf>& pdfs,
                            const FeederOptions& options, const DeliverReply& deliver, const ReportMiss& miss) {
  FeederReport report;
  auto missed = [&](const FeederPdf& pdf, PdfMiss why) {
    if (miss) miss(pdf.fileIndex, why);
  };
  for (size_t i = 0; i < pdfs.size(); ++i) {
    const FeederPdf& pdf = pdfs[i];
    if (options.lost && !pdf.fileKey.empty() && options.lost->contains(pdf.fileKey)) {
      ++report.skipped;
      ++report.lostBefore;
      log_line("[Index] " + pdf.path + " made a PDF worker fail earlier in this run; it is not sent to a worker again");
      missed(pdf, PdfMiss::kLost);
      continue;
    }
    if (!worker || !worker->alive()) {
      worker.reset();
      std::string error = "no restarts left";
      if (report.restarts < options.max_restarts) {
        ++report.restarts;
        worker = PdfWorkerClient::start(options.program, error);
      }
      if (!worker) {
        report.left = pdfs.size() - i;
        log_line("[Index] No PDF worker for the rest of this feeder's share (" + error + "): " +
                 std::to_string(report.left) + " PDFs are left for the next scan, from " + pdf.path);
        for (size_t j = i; j < pdfs.size(); ++j) missed(pdfs[j], PdfMiss::kNotSent);
        break;
      }
    }
    PdfWorkerClient::Result r = worker->parse(pdf.path, options.timeout, options.caps, options.memory_bound);
    switch (r.outcome) {
      case PdfWorkerClient::Outcome::kReply:
        ++report.replies;
        if (!r.reply.pages.empty())
          deliver(pdf.fileIndex, std::move(r.reply));
        else
          missed(pdf, PdfMiss::kUnreadable);
        break;
      case PdfWorkerClient::Outcome::kPathTooLong:
        ++report.skipped;
        log_line("[Index] PDF path too long for a worker, skipped: " + pdf.path.substr(0, 200) + "...");
        missed(pdf, PdfMiss::kUnreadable);
        break;
      case PdfWorkerClient::Outcome::kWorkerLost:
        ++report.skipped;
        log_line("[Index] PDF worker " + r.why + " on " + pdf.path +
                 "; the file counts as failed and is not sent to a worker again until the service restarts");
        if (options.lost) options.lost->remember(pdf.fileKey);
        missed(pdf, PdfMiss::kLost);
        break;
    }
  }
  if (worker) worker->finish();
  return report;
}

}  // namespace velq
