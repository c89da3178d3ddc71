#pragma once
// The documents consumer: the thread that takes the scan batches of
// my_docs_queue one at a time and indexes their rows.
//
// Per batch: PDFs whose file key the index does not hold yet (PDF rows, and
// the PDFs of storage items without a cache file) are parsed by PDF worker
// processes, each fed by a feeder thread, all taking the next PDF from one
// shared queue (PdfJobQueue: copies of one file are sent once), and indexed
// by indexing threads, joined by a queue bounded in parsed PDFs and in bytes
// (ParsedPdfQueue), which also counts the text held for items not complete
// yet. A feeder and its worker start for each worker slot that comes free,
// up to the batch's count, for as long as PDFs are left. Only when no worker
// program is set are they parsed and indexed in this process, one after
// another; when workers are wanted but none can be started, the PDFs left
// wait for the next scan. The other rows (DOCX, PPTX, cache files) are
// indexed by one more thread in this process either way. Every thread and
// worker of a batch has ended, and its pages are visible, before the batch
// leaves the queue, so an empty queue means every scanned file can be read
// back.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ingest/docs_queue.h"
#include "ingest/lost_pdfs.h"
#include "ingest/page_text_budget.h"
#include "ingest/parsed_pdf_queue.h"
#include "ingest/pdf_worker_client.h"
#include "ingest/pdf_worker_slots.h"

class InvertedIndex;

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
  // parsed in this process. Set but not startable: no PDF is parsed.
  std::string pdf_worker_program;
  // VELQUARIN_INDEX_WORKERS; 0 lets pdf_worker_count choose.
  int32_t indexing_workers = 0;
  // Longest wait for one PDF's reply (QUILLMERE_PDF_TIMEOUT_S).
  std::chrono::milliseconds pdf_timeout{std::chrono::seconds(300)};
  // Page text taken from one PDF, or from all the PDFs of one storage item
  // together (QUILLMERE_MAX_FILE_TEXT_BYTES); the rest is cut, with one line
  // naming the file or item.
  uint64_t max_file_text_bytes = kDefaultMaxFileTextBytes;
  // The PDFs workers were lost on, shared by every batch that these options
  // (and their copies) run: none of them is sent to a worker again, and an
  // item holding one is indexed from its other PDFs.
  std::shared_ptr<LostPdfs> lost_pdfs = std::make_shared<LostPdfs>();
  // The process's one cap on live PDF workers, shared with the first-page
  // reads: a batch starts a feeder and worker per slot it gets, taking slots
  // as they come free up to its count, and a feeder gives its slot back when
  // no PDF is left, or between PDFs to a first-page read that waits
  // (PdfWorkerSlots). Null: no cap beyond the batch's own worker count.
  std::shared_ptr<PdfWorkerSlots> worker_slots;
  // Parsed text waiting to be indexed (ParsedPdfQueue's byte capacity).
  size_t parsed_text_bytes = ParsedPdfQueue::kDefaultByteCapacity;
  // Most memory a worker may hold (QUILLMERE_PDF_WORKER_MEMORY_BYTES).
  uint64_t pdf_worker_memory_bytes = kDefaultPdfWorkerMemoryBytes;
  VectorTableHooks vectors;
  // Makes a batch's new pages visible to every reader (seals them and drops
  // what caches them); called before the batch leaves the queue, when it
  // added anything. Empty: the pages are only sealed.
  std::function<void(InvertedIndex& index)> publish_change;
};

// What became of one type of file in a batch.
struct FileCounts {
  size_t indexed = 0;  // added
  size_t known = 0;    // skipped: the index held the file (or a copy of it) already
  size_t failed = 0;   // not indexed: left for a later scan
};

struct BatchSummary {
  size_t pdfRows = 0;    // rows of type "pdf"
  size_t otherRows = 0;  // every other row (DOCX, PPTX, storage items)
  int workers = 0;       // the most worker processes that were alive at once
  size_t pdfsParsed = 0;  // PDFs sent to a worker, or parsed in this process
  FileCounts pdfs;        // "pdf" rows
  FileCounts itemPdfs;    // PDFs of storage items without a cache file
  FileCounts cacheFiles;  // storage items' cache files
  FileCounts docx;
  FileCounts pptx;
  size_t pdfPages = 0;     // pages added from PDFs
  size_t pdfsNotRead = 0;  // PDFs that gave no pages: unreadable, lost with a worker, or never sent
  // The most parsed PDF text waiting at once, in the queue to the indexing
  // threads and in storage items not complete yet (workers only).
  size_t pdfTextPeakBytes = 0;
  bool written = false;    // the index was written to disk at the end
};

// The "[Index] Batch done: ..." line that ends a batch of files rows: "N PDF
// workers" is BatchSummary::workers, the most that ran at once.
std::string batch_done_line(const BatchSummary& summary, size_t files);

// Indexes one batch from start to end; every thread and worker process it
// starts has ended when it returns. PDFs are hashed first (after a size
// check): only files the index does not hold yet, and no worker was lost on,
// are parsed; a storage item's rows that name one path twice index it once.
// The worker count is pdf_worker_count's for the files to parse (copies
// count once). Ends by
// making the new pages visible (publish_change), writing the batch's index to
// its folder, so that a finished batch is searchable and survives the service
// being killed, and handing the memory the batch freed back to the system.
BatchSummary process_docs_batch(MyDocsData& batch, const DocsConsumerOptions& options);

}  // namespace velq

// The consumer thread's body: waits until the start-up load of the indexes
// has finished (batches stay queued until then, so no page is added to an
// index that the load then replaces), then forever: processes the front batch
// of my_docs_queue when there is one, removes it, and sleeps 500 ms. Never
// returns.
[[noreturn]] void mydocs_processing_task(velq::DocsConsumerOptions options);
