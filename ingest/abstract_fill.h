#pragma once
// The first-page abstracts of "/init", read off the request thread and out
// of the service's process. Reading a PDF can take seconds, gigabytes or
// forever, and can crash the PDF library, so each first page is read by a
// PDF worker process within the PDF timeout, as ingestion reads whole PDFs.
//
// A file of an item must not be indexed before its abstract is filled, since
// indexing copies the pushed metadata into the file's record. Only those
// rows wait: the rest of the scan batch is queued at once, and each item's
// rows follow as soon as its own first page is read (or could not be).
// Until then the held rows count as queued, so the library reads as
// "building" from the answer of "/init" until every file it found is in.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ingest/docs_queue.h"
#include "ingest/item_metadata.h"
#include "ingest/lost_pdfs.h"
#include "ingest/pdf_worker_slots.h"

namespace velq {

struct FirstPageReads {
  // The program started as "<program> --pdf-worker"; empty: the pages are
  // read in this process (as ingestion then parses PDFs here too).
  std::string program;
  // Longest wait for one first page (QUILLMERE_PDF_TIMEOUT_S); past it the
  // worker is killed and the item keeps its pushed abstract.
  std::chrono::milliseconds timeout{std::chrono::seconds(300)};
  // VELQUARIN_INDEX_WORKERS; 0 lets pdf_worker_count choose. Bounds the
  // first pages read at once.
  int32_t workers = 0;
  // Most memory a worker may hold while it reads (QUILLMERE_PDF_WORKER_
  // MEMORY_BYTES; 0: no bound): past it the item keeps its pushed abstract.
  uint64_t memory_bound = 0;
  // PDFs a worker was lost on, shared with ingestion: their first page is not
  // read, and a first page that loses its worker adds its PDF (null: none).
  std::shared_ptr<LostPdfs> lost;
  // The process's one cap on live PDF workers, shared with ingestion: a
  // reader holds a slot while its worker lives, and gives both up between
  // pages when a batch waits for one and readers hold more than their share
  // (PdfWorkerSlots). Null: no cap beyond the count of readers.
  std::shared_ptr<PdfWorkerSlots> slots;
};

// Queues the first-page reads of shortAbstracts, takes out of batch every row
// of an item whose first page is still to be read (by this call or an
// earlier one: the key is the row's name for a storage row, else the name of
// the folder holding the file), and pushes the rest of batch at once
// (push_docs_batch; null or empty: nothing to push). Each item's rows are
// queued once its abstract is settled, added to a batch of such rows that
// still waits, else in a new one. Each PDF's first page is read at most once
// in the life of the process (unless the file changes): an item pushed again
// while its read is queued or under way is settled by that read, with the
// newest push's metadata, and one pushed again after its read is filled from
// the kept page at once. Copies of one file's bytes at other paths are read
// once at a time: an item whose PDF is a copy of one read now takes that
// read's outcome (FirstPageCopies). A newer scan's rows of an item replace
// the older ones. Never throws but for memory exhaustion (when no
// thread can be started the pages are read on the calling thread).
void fill_abstracts_then_queue(std::vector<ShortAbstract> shortAbstracts, std::shared_ptr<MyDocsData> batch,
                               const FirstPageReads& reads);

// The first page of pdfPath that a read of this run kept (the file unchanged
// since); nullopt when none did. Reads no PDF: for store_pushed_item_metadata.
std::optional<std::string> first_page_read_earlier(const std::string& pdfPath);

}  // namespace velq
