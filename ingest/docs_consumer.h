#pragma once
// The documents consumer: the thread that takes the scan batches of
// my_docs_queue one at a time and indexes their rows.
//
// Per batch: PDF rows are parsed by PDF worker processes, each fed by its own
// feeder thread, and indexed by as many indexing threads, joined by a queue
// of at most 64 parsed PDFs; when no worker can be started the PDFs are
// parsed and indexed in this process, one after another. The other rows
// (DOCX, PPTX, storage items) are indexed by one more thread in this process
// either way. Every thread and worker of a batch has ended before the batch
// leaves the queue, so an empty queue means no indexing is under way.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ingest/docs_queue.h"

namespace velq {

// The batch's vector table, reached through the layers above. Both empty
// (or open_table returning null): the batch is indexed text-only.
struct VectorTableHooks {
  // The private or the library table, found or created; null when none.
  std::function<void*(bool isPrivate)> open_table;
  // Queues an embedding job for a row's text chunks; not waited for.
  std::function<void(void* table, std::vector<std::string> chunks)> queue_embeddings;
};

struct DocsConsumerOptions {
  // The program started as "<program> --pdf-worker"; empty: every PDF is
  // parsed in this process.
  std::string pdf_worker_program;
  // VELQUARIN_INDEX_WORKERS; 0 lets pdf_worker_count choose.
  int32_t indexing_workers = 0;
  // Longest wait for one PDF's reply (QUILLMERE_PDF_TIMEOUT_S).
  std::chrono::milliseconds pdf_timeout{std::chrono::seconds(300)};
  VectorTableHooks vectors;
};

struct BatchSummary {
  size_t pdfRows = 0;
  size_t otherRows = 0;
  int workers = 0;         // worker processes started at the batch's start
  // PDFs whose pages were added (new files) and their pages; counted on the
  // worker path only (the in-process parser does not tell new from known).
  size_t pdfsIndexed = 0;
  size_t pdfPages = 0;
  size_t pdfsNotRead = 0;  // lost with a worker, or never sent
  bool written = false;    // the index was written to disk at the end
};

// Indexes one batch from start to end; every thread and worker process it
// starts has ended when it returns. Ends by writing the batch's index to its
// folder, so that a finished batch survives the service being killed.
BatchSummary process_docs_batch(MyDocsData& batch, const DocsConsumerOptions& options);

}  // namespace velq

// The consumer thread's body: waits until the start-up load of the indexes
// has finished (batches stay queued until then, so no page is added to an
// index that the load then replaces), then forever: processes the front batch
// of my_docs_queue when there is one, removes it, and sleeps 500 ms. Never
// returns.
[[noreturn]] void mydocs_processing_task(velq::DocsConsumerOptions options);
