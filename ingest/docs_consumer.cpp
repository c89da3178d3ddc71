#include "ingest/docs_consumer.h"

#include <atomic>
#include <exception>
#include <iostream>
#include <memory>
#include <system_error>
#include <thread>

#include "ingest/docx_parse.h"
#include "ingest/parsed_pdf_queue.h"
#include "ingest/pdf_feeder.h"
#include "ingest/pdf_indexing.h"
#include "ingest/pdf_worker_client.h"
#include "ingest/pdf_worker_count.h"
#include "ingest/pptx_parse.h"
#include "ingest/storage_item.h"
#include "platform/local_time.h"
#include "textindex/global_indexes.h"
#include "textindex/inverted_index.h"

namespace velq {
namespace {

void log_line(const std::string& line) { std::cout << (line + "\n") << std::flush; }

// The name up to the first occurrence of ext (the whole name without one).
std::string name_before(const std::string& name, const char* ext) {
  size_t at = name.find(ext);
  return at == std::string::npos ? name : name.substr(0, at);
}

// One DOCX, PPTX or storage-item row; failures are reported by the parsers.
void index_other_row(const FileDetail& row, bool isPrivate, void* table, const VectorTableHooks& vectors) {
  std::vector<std::string> chunks;
  try {
    if (row.type == "docx")
      parse_docx_file(name_before(row.name, ".docx"), isPrivate, row.path, chunks);
    else if (row.type == "pptx")
      parse_pptx_file(name_before(row.name, ".pptx"), isPrivate, row.path, chunks);
    else if (row.type == "zotero-ft")
      quillmere_index_storage_item(row.name, isPrivate, row.path);
  } catch (const std::exception& e) {
    log_line("[Index] " + row.path + " not indexed: " + e.what());
  }
  if (table && vectors.queue_embeddings) vectors.queue_embeddings(table, std::move(chunks));
}

void index_other_rows(const MyDocsData& batch, const std::vector<size_t>& rows, void* table,
                      const VectorTableHooks& vectors) {
  for (size_t i : rows) index_other_row(batch.files[i], batch.isPrivate, table, vectors);
}

// Starts up to n workers, stopping at the first that cannot start.
std::vector<std::unique_ptr<PdfWorkerClient>> start_workers(const std::string& program, int n) {
  std::vector<std::unique_ptr<PdfWorkerClient>> workers;
  for (int i = 0; i < n; ++i) {
    std::string error;
    auto worker = PdfWorkerClient::start(program, error);
    if (!worker) {
      log_line("[Index] Cannot start the PDF worker \"" + program + "\": " + error);
      break;
    }
    workers.push_back(std::move(worker));
  }
  return workers;
}

// Threads that are joined when the group goes away, whatever happens.
class JoinedThreads {
 public:
  ~JoinedThreads() { join(); }
  // False when the system refused another thread.
  template <class F>
  bool start(F&& body) {
    try {
      threads_.emplace_back(std::forward<F>(body));
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  }
  void join() {
    for (auto& t : threads_)
      if (t.joinable()) t.join();
  }
  size_t size() const { return threads_.size(); }

 private:
  std::vector<std::thread> threads_;
};

void parse_in_process(const MyDocsData& batch, const std::vector<size_t>& pdfRows, void* table,
                      const VectorTableHooks& vectors, BatchSummary& summary) {
  for (size_t i : pdfRows) {
    const FileDetail& row = batch.files[i];
    std::vector<std::string> chunks;
    if (parse_pdf_file(name_before(row.name, ".pdf"), batch.isPrivate, row.path, chunks) != 0) ++summary.pdfsNotRead;
    if (table && vectors.queue_embeddings) vectors.queue_embeddings(table, std::move(chunks));
  }
}

void parse_with_workers(const MyDocsData& batch, const std::vector<size_t>& pdfRows,
                        std::vector<std::unique_ptr<PdfWorkerClient>> workers, const DocsConsumerOptions& options,
                        BatchSummary& summary) {
  const size_t n = workers.size();
  ParsedPdfQueue queue(n);
  std::atomic<size_t> indexed{0}, pages{0}, notRead{0};

  JoinedThreads indexers;
  for (size_t w = 0; w < n; ++w) {
    indexers.start([&] {
      while (std::optional<ParseResult> result = queue.pop()) {
        const FileDetail& row = batch.files[result->fileIndex];
        try {
          int added = apply_parsed_pdf(row.path, row.name, batch.isPrivate, result->title, result->pages);
          if (added > 0) {
            ++indexed;
            pages += static_cast<size_t>(added);
          }
        } catch (const std::exception& e) {
          log_line("[Index] " + row.path + " not indexed: " + e.what());
        }
      }
    });
  }
  if (indexers.size() == 0) {
    // Nothing could take the parsed PDFs: they are parsed here instead.
    for (auto& worker : workers) worker->finish();
    parse_in_process(batch, pdfRows, nullptr, {}, summary);
    return;
  }

  FeederOptions feederOptions;
  feederOptions.program = options.pdf_worker_program;
  feederOptions.timeout = options.pdf_timeout;
  JoinedThreads feeders;
  for (size_t w = 0; w < n; ++w) {
    // Round robin, fixed in advance: positions w, w+n, w+2n, ...
    std::vector<FeederPdf> share;
    for (size_t at = w; at < pdfRows.size(); at += n) share.push_back({pdfRows[at], batch.files[pdfRows[at]].path});
    auto body = [&, w, share = std::move(share)]() mutable {
      FeederReport report = run_pdf_feeder(std::move(workers[w]), share, feederOptions,
                                           [&](uint64_t fileIndex, pdf_wire::Reply reply) {
                                             queue.push({fileIndex, std::move(reply.title), std::move(reply.pages)});
                                           });
      notRead += report.skipped + report.left;
      queue.producer_done();
    };
    if (!feeders.start(body)) {
      workers[w].reset();
      notRead += share.size();
      log_line("[Index] No thread for a PDF feeder: " + std::to_string(share.size()) +
               " PDFs are left for the next scan");
      queue.producer_done();
    }
  }
  feeders.join();
  indexers.join();
  summary.pdfsIndexed += indexed;
  summary.pdfPages += pages;
  summary.pdfsNotRead += notRead;
}

}  // namespace

BatchSummary process_docs_batch(MyDocsData& batch, const DocsConsumerOptions& options) {
  BatchSummary summary;
  batch.status = "Parsing";
  void* table = options.vectors.open_table ? options.vectors.open_table(batch.isPrivate) : nullptr;
  if (!table) log_line("init vdb engine failed! Continue with text-index only.");

  std::vector<size_t> pdfRows, otherRows;
  for (size_t i = 0; i < batch.files.size(); ++i) (batch.files[i].type == "pdf" ? pdfRows : otherRows).push_back(i);
  summary.pdfRows = pdfRows.size();
  summary.otherRows = otherRows.size();

  std::vector<std::unique_ptr<PdfWorkerClient>> workers;
  if (!options.pdf_worker_program.empty()) {
    int n = pdf_worker_count(std::thread::hardware_concurrency(), platform::local_hour_now(),
                             options.indexing_workers, pdfRows.size());
    workers = start_workers(options.pdf_worker_program, n);
  }
  summary.workers = static_cast<int>(workers.size());

  // The other rows do not depend on the workers: they run beside the PDFs,
  // also when no worker could be started.
  JoinedThreads office;
  if (!office.start([&] { index_other_rows(batch, otherRows, table, options.vectors); }))
    index_other_rows(batch, otherRows, table, options.vectors);

  if (!workers.empty())
    parse_with_workers(batch, pdfRows, std::move(workers), options, summary);
  else
    parse_in_process(batch, pdfRows, table, options.vectors, summary);
  office.join();

  InvertedIndex& index = batch.isPrivate ? mydocs_private_text_index() : mydocs_text_index();
  summary.written = index.write_index_to_own_directory();
  log_line("[Index] Batch done: " + std::to_string(batch.files.size()) + " files, " +
           std::to_string(summary.workers) + " PDF workers, " + std::to_string(summary.pdfsIndexed) +
           " new PDFs with " + std::to_string(summary.pdfPages) + " pages, " +
           std::to_string(summary.pdfsNotRead) + " PDFs not read, " + std::to_string(summary.otherRows) +
           " other files" + (summary.written ? "" : "; the index was not written to disk"));
  return summary;
}

}  // namespace velq

void mydocs_processing_task(velq::DocsConsumerOptions options) {
  velq::indexes_loaded().wait();
  for (;;) {
    if (std::shared_ptr<MyDocsData> batch = velq::front_docs_batch()) {
      velq::process_docs_batch(*batch, options);
      velq::pop_docs_batch();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
}
