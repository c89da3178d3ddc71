#include "ingest/docs_consumer.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "common/file_util.h"
#include "ingest/docx_parse.h"
#include "ingest/file_indexing.h"
#include "ingest/item_pdf_assembly.h"
#include "ingest/parsed_pdf_queue.h"
#include "ingest/pdf_feeder.h"
#include "ingest/pdf_job_queue.h"
#include "ingest/pdf_indexing.h"
#include "ingest/pdf_worker_client.h"
#include "ingest/pdf_worker_count.h"
#include "ingest/page_text_budget.h"
#include "ingest/pptx_parse.h"
#include "ingest/storage_item.h"
#include "platform/file_stamp.h"
#include "platform/heap_trim.h"
#include "platform/local_time.h"
#include "platform/path_name.h"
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

// Runs body(i) for every i below n on up to `threads` threads (on the
// calling thread alone when no other can be started).
template <class F>
void for_each_parallel(size_t n, unsigned threads, const F& body) {
  std::atomic<size_t> next{0};
  auto run = [&] {
    for (size_t i = next++; i < n; i = next++) body(i);
  };
  {
    JoinedThreads helpers;
    for (unsigned t = 1; t < threads && t < n; ++t)
      if (!helpers.start(run)) break;
    run();
  }
}

// The batch's counts, added to from every thread of the batch.
class Tally {
 public:
  void add(FileCounts BatchSummary::*type, FileOutcome outcome, size_t n = 1) {
    std::lock_guard lock(mutex_);
    FileCounts& counts = summary_.*type;
    (outcome == FileOutcome::kIndexed ? counts.indexed : outcome == FileOutcome::kKnown ? counts.known : counts.failed) +=
        n;
  }
  void add_pdf_pages(size_t n) {
    std::lock_guard lock(mutex_);
    summary_.pdfPages += n;
  }
  void add_not_read(size_t n = 1) {
    std::lock_guard lock(mutex_);
    summary_.pdfsNotRead += n;
  }
  void add_parsed(size_t n) {
    std::lock_guard lock(mutex_);
    summary_.pdfsParsed += n;
  }
  // Copies the counts into summary.
  void fill(BatchSummary& summary) {
    std::lock_guard lock(mutex_);
    for (auto type : {&BatchSummary::pdfs, &BatchSummary::itemPdfs, &BatchSummary::cacheFiles, &BatchSummary::docx,
                      &BatchSummary::pptx})
      summary.*type = summary_.*type;
    summary.pdfPages = summary_.pdfPages;
    summary.pdfsNotRead = summary_.pdfsNotRead;
    summary.pdfsParsed = summary_.pdfsParsed;
  }

 private:
  std::mutex mutex_;
  BatchSummary summary_;  // guarded by mutex_
};

unsigned hash_threads() { return std::clamp(std::thread::hardware_concurrency(), 1u, 8u); }

// What the batch holds, and which of its PDFs must be parsed.
struct BatchPlan {
  std::vector<size_t> otherRows;  // DOCX, PPTX and cache-file rows
  // The PDF rows to parse, in batch order: new files, one row per file key.
  std::vector<size_t> pdfsToParse;
  // Per batch row: the file key of a PDF hashed before parsing, else "",
  // and the file's stamp taken before it was hashed, when it was settled.
  std::vector<std::string> fileKeys;
  std::vector<std::optional<platform::FileStamp>> fileStamps;
  // Storage items without a cache file, not indexed yet: key -> their PDF
  // rows in name order.
  std::map<std::string, std::vector<size_t>> itemsToParse;
  // Rows of those items that are not sent: they cannot be read or are over
  // the size bound.
  std::map<size_t, PdfMiss> itemRowMisses;
};

bool is_item_pdf(const FileDetail& row) { return row.type == "zotero-ft" && !is_storage_cache_file(row.path); }

// A PDF over this size is refused by a worker unread; hashing it first
// would cost a read of the whole file (gigabytes for a sparse one) at every
// scan, for nothing.
bool over_size_bound(const std::string& path) {
  if (static_cast<uint64_t>(getFileSize(path.c_str())) <= kMaxPdfFileBytes) return false;
  log_line("[Index] " + path + " is larger than " + std::to_string(kMaxPdfFileBytes) + " bytes; it is not read");
  return true;
}

// Sorts the rows, and hashes every PDF (item PDFs too) when workers will
// parse them, so that a file the index already holds is never sent to one,
// and copies are sent once. Whether a worker was lost on a PDF is looked up
// by its feeder, for the bytes the file holds when its turn comes. Without
// workers each PDF is hashed from the bytes it is parsed from
// (index_pdf_in_process).
BatchPlan plan_batch(const MyDocsData& batch, bool hashFirst, InvertedIndex& index, Tally& tally) {
  BatchPlan plan;
  plan.fileKeys.resize(batch.files.size());
  plan.fileStamps.resize(batch.files.size());
  std::vector<size_t> pdfRows;
  std::map<std::string, std::vector<size_t>> items;
  // An item's rows may arrive twice in one batch: each path of it counts once.
  std::set<std::pair<std::string, std::string>> itemPaths;
  for (size_t i = 0; i < batch.files.size(); ++i) {
    const FileDetail& row = batch.files[i];
    if (row.type == "pdf")
      pdfRows.push_back(i);
    else if (!is_item_pdf(row))
      plan.otherRows.push_back(i);
    else if (itemPaths.emplace(row.name, row.path).second)
      items[row.name].push_back(i);
    else
      tally.add(&BatchSummary::itemPdfs, FileOutcome::kKnown);
  }
  for (auto& [key, rows] : items) {
    if (file_indexed(index, "zotero:" + key)) {
      tally.add(&BatchSummary::itemPdfs, FileOutcome::kKnown, rows.size());
      continue;
    }
    std::stable_sort(rows.begin(), rows.end(), [&](size_t a, size_t b) {
      return platform::base_name(batch.files[a].path) < platform::base_name(batch.files[b].path);
    });
    plan.itemsToParse.emplace(key, std::move(rows));
  }
  if (!hashFirst) {
    plan.pdfsToParse = pdfRows;
    return plan;
  }

  std::vector<size_t> toHash = pdfRows;
  for (const auto& [key, rows] : plan.itemsToParse) toHash.insert(toHash.end(), rows.begin(), rows.end());
  std::vector<char> oversize(batch.files.size(), 0);
  for_each_parallel(toHash.size(), hash_threads(), [&](size_t at) {
    const size_t i = toHash[at];
    const std::string& path = batch.files[i].path;
    if (over_size_bound(path)) {
      oversize[i] = 1;
      return;
    }
    std::optional<platform::FileStamp> stamp = platform::file_stamp(path);
    if (stamp && platform::stamp_is_settled(*stamp)) plan.fileStamps[i] = stamp;
    plan.fileKeys[i] = tryFileSHA256(path).value_or("");
  });

  std::unordered_set<std::string> seen;
  for (size_t i : pdfRows) {
    const std::string& key = plan.fileKeys[i];
    if (oversize[i]) {
      tally.add(&BatchSummary::pdfs, FileOutcome::kFailed);
      tally.add_not_read();
    } else if (key.empty()) {
      log_line("[Index] " + batch.files[i].path + " cannot be read; left for the next scan");
      tally.add(&BatchSummary::pdfs, FileOutcome::kFailed);
      tally.add_not_read();
    } else if (!seen.insert(key).second || file_indexed(index, key)) {
      tally.add(&BatchSummary::pdfs, FileOutcome::kKnown);
    } else {
      plan.pdfsToParse.push_back(i);
    }
  }
  // An item PDF that cannot be read here would not be read by a worker
  // either: its item is indexed from its other PDFs.
  for (const auto& [key, rows] : plan.itemsToParse)
    for (size_t i : rows) {
      if (oversize[i]) {
        plan.itemRowMisses[i] = PdfMiss::kUnreadable;
      } else if (plan.fileKeys[i].empty()) {
        log_line("[Index] " + batch.files[i].path + " cannot be read");
        plan.itemRowMisses[i] = PdfMiss::kUnreadable;
      }
    }
  return plan;
}

// Indexes a storage item whose PDFs are all in. An item one of whose PDFs
// was never sent is left whole for the next scan, rather than indexed for
// good without that PDF's pages. A PDF that cannot be parsed, or that its
// worker was lost on, would fail again: the item is indexed without it.
void finish_item(ItemPdfAssembly::Complete item, bool isPrivate, Tally& tally) {
  const size_t pdfs = item.pdfs.size();
  if (item.notSent > 0) {
    tally.add(&BatchSummary::itemPdfs, FileOutcome::kFailed, pdfs);
    return;
  }
  size_t pages = 0;
  for (const ItemPdf& pdf : item.pdfs) pages += pdf.pages.size();
  const size_t unreadable = item.unreadable + item.lost;
  FileOutcome outcome = index_storage_item_pdfs(item.key, isPrivate, std::move(item.pdfs));
  if (outcome == FileOutcome::kIndexed) {
    tally.add(&BatchSummary::itemPdfs, FileOutcome::kIndexed, pdfs - unreadable);
    tally.add(&BatchSummary::itemPdfs, FileOutcome::kFailed, unreadable);
    tally.add_pdf_pages(pages);
  } else {
    tally.add(&BatchSummary::itemPdfs, outcome, pdfs);
  }
}

// What parsing the batch's PDFs needs, on whichever path.
struct PdfWork {
  const MyDocsData& batch;
  const BatchPlan& plan;
  ItemPdfAssembly& items;
  Tally& tally;
  LostPdfs& lost;
  uint64_t maxFileTextBytes;
  // PDF rows first, in batch order, then each item's PDFs in name order.
  std::vector<FeederPdf> jobs;
  // Where workers parse: the queue that counts what incomplete items hold.
  ParsedPdfQueue* queue = nullptr;
};

// Indexes the item a record completed; what the item held leaves the
// queue's count only once its pages are in the index.
void settle_item(PdfWork& work, ItemPdfAssembly::Recorded recorded) {
  if (!recorded.cutLine.empty()) log_line(recorded.cutLine);
  if (recorded.done) finish_item(std::move(*recorded.done), work.batch.isPrivate, work.tally);
  if (work.queue && recorded.heldChange != 0) work.queue->change_held(recorded.heldChange);
}

void record_miss(PdfWork& work, uint64_t fileIndex, PdfMiss why) {
  work.tally.add_not_read();
  if (work.items.holds(fileIndex))
    settle_item(work, work.items.record_miss(fileIndex, why));
  else
    work.tally.add(&BatchSummary::pdfs, FileOutcome::kFailed);
}

// fileKey: of the bytes parsed, when they were hashed again since the plan.
void record_pages(PdfWork& work, uint64_t fileIndex, std::string title, std::vector<PdfPage> pages,
                  uint32_t pageCount, const std::string& fileKey = "") {
  if (work.items.holds(fileIndex)) {
    settle_item(work, work.items.record_pages(fileIndex, std::move(title), std::move(pages), pageCount));
    return;
  }
  const FileDetail& row = work.batch.files[fileIndex];
  int added = index_parsed_pdf(fileKey.empty() ? work.plan.fileKeys[fileIndex] : fileKey, row.path, row.name,
                               work.batch.isPrivate, title, pages, pageCount);
  work.tally.add(&BatchSummary::pdfs, added > 0 ? FileOutcome::kIndexed : FileOutcome::kKnown);
  work.tally.add_pdf_pages(static_cast<size_t>(std::max(added, 0)));
}

// One DOCX, PPTX or cache-file row; failures are reported by the parsers.
void index_other_row(const FileDetail& row, bool isPrivate, void* table, const VectorTableHooks& vectors,
                     Tally& tally) {
  std::vector<std::string> chunks;
  FileCounts BatchSummary::*type = row.type == "docx"   ? &BatchSummary::docx
                                   : row.type == "pptx" ? &BatchSummary::pptx
                                                        : &BatchSummary::cacheFiles;
  FileOutcome outcome = FileOutcome::kFailed;
  try {
    if (row.type == "docx")
      parse_docx_file(name_before(row.name, ".docx"), isPrivate, row.path, chunks, &outcome);
    else if (row.type == "pptx")
      parse_pptx_file(name_before(row.name, ".pptx"), isPrivate, row.path, chunks, &outcome);
    else if (row.type == "zotero-ft") {
      outcome = index_storage_cache_file(row.name, isPrivate, row.path);
    }
  } catch (const std::exception& e) {
    log_line("[Index] " + row.path + " not indexed: " + e.what());
  }
  if (row.type == "docx" || row.type == "pptx" || row.type == "zotero-ft") tally.add(type, outcome);
  if (table && vectors.queue_embeddings) vectors.queue_embeddings(table, std::move(chunks));
}

void index_other_rows(const MyDocsData& batch, const std::vector<size_t>& rows, void* table,
                      const VectorTableHooks& vectors, Tally& tally) {
  for (size_t i : rows) index_other_row(batch.files[i], batch.isPrivate, table, vectors, tally);
}

// PDFs are parsed in this process only when no worker program is set: here
// a PDF that crashes or hangs the PDF library would take the service with
// it. Without a worker they wait for the next scan.
void leave_for_next_scan(PdfWork& work, const std::vector<FeederPdf>& jobs, const std::string& why) {
  log_line("[Index] " + why + ": " + std::to_string(jobs.size()) + " PDFs are left for the next scan");
  for (const FeederPdf& job : jobs) record_miss(work, job.fileIndex, PdfMiss::kNotSent);
}

void parse_in_process(PdfWork& work, void* table, const VectorTableHooks& vectors) {
  work.tally.add_parsed(work.jobs.size());
  for (const FeederPdf& job : work.jobs) {
    const FileDetail& row = work.batch.files[job.fileIndex];
    if (work.items.holds(job.fileIndex)) {
      std::vector<PdfPage> pages;
      std::string title;
      uint32_t pageCount = 0;
      if (parse_pdf_pages_only(row.path, pages, title, &pageCount) == 0 && !pages.empty()) {
        if (uint32_t cut = keep_page_text_within(pages, work.maxFileTextBytes))
          log_line(text_cut_line(row.path, work.maxFileTextBytes, cut));
        record_pages(work, job.fileIndex, std::move(title), std::move(pages), pageCount);
      } else {
        record_miss(work, job.fileIndex, PdfMiss::kUnreadable);
      }
      continue;
    }
    std::vector<std::string> chunks;
    PdfIndexResult result;
    const uint64_t budget = work.maxFileTextBytes;
    const int rc = index_pdf_in_process(
        name_before(row.name, ".pdf"), work.batch.isPrivate, row.path,
        [budget](const PdfDocument& doc, const std::string& p) {
          PdfReading reading = read_pdf_document(doc, p, /*report_failures=*/true);
          if (uint32_t cut = keep_page_text_within(reading.pages, budget)) log_line(text_cut_line(p, budget, cut));
          return reading;
        },
        &result);
    if (rc != 0) result.outcome = FileOutcome::kFailed;
    work.tally.add(&BatchSummary::pdfs, result.outcome);
    work.tally.add_pdf_pages(result.pages);
    if (result.outcome == FileOutcome::kFailed) work.tally.add_not_read();
    if (table && vectors.queue_embeddings) vectors.queue_embeddings(table, std::move(chunks));
  }
}

// The batch's feeders and the state they share with the thread that starts
// them.
class FeederCrew {
 public:
  FeederCrew(PdfWork& work, PdfJobQueue& jobs, ParsedPdfQueue& queue, PdfWorkerSlots& slots,
             const DocsConsumerOptions& options)
      : work_(work), jobs_(jobs), queue_(queue), slots_(slots) {
    feederOptions_.program = options.pdf_worker_program;
    feederOptions_.timeout = options.pdf_timeout;
    feederOptions_.caps.kept_text_bytes = work.maxFileTextBytes;
    feederOptions_.memory_bound = options.pdf_worker_memory_bytes;
    feederOptions_.lost = &work.lost;
    hooks_.deliver = [this](const FeederPdf& pdf, pdf_wire::Reply reply) {
      if (reply.first_cut_page != 0) log_line(text_cut_line(pdf.path, work_.maxFileTextBytes, reply.first_cut_page));
      queue_.push({pdf.fileIndex, std::move(reply.title), std::move(reply.pages), reply.page_count, pdf.fileKey},
                  work_.items.item_holds_text(pdf.fileIndex));
    };
    hooks_.miss = [this](uint64_t fileIndex, PdfMiss why) { record_miss(work_, fileIndex, why); };
    hooks_.kept_change = [this](int64_t bytes) { queue_.change_held(bytes); };
    hooks_.give_way = [this] { return slots_.batch_should_yield(); };
    hooks_.begin_pdf = [this] { queue_.begin_parse(); };
    hooks_.end_pdf = [this] { queue_.end_parse(); };
    hooks_.workers_live = [this](int change) {
      std::lock_guard lock(mutex_);
      workersLive_ += change;
      workersPeak_ = std::max(workersPeak_, workersLive_);
    };
  }

  // Starts a feeder for each slot that comes free, up to count at once, until
  // no PDF is left to hand out or workers cannot be started; returns once
  // every feeder has ended, with the PDFs left for the next scan recorded.
  void run(int count) {
    JoinedThreads feeders;
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        ended_.wait(lock, [&] { return feedersLive_ < count; });
        if (stopped_locked()) {
          ended_.wait(lock, [&] { return feedersLive_ == 0; });
          // A copy whose file was replaced while it waited goes back to the
          // queue when its twin settles, which may be after the queue ran dry
          // and its feeder then gave way: it still gets a feeder of its own.
          if (stopped_locked()) break;
          continue;
        }
      }
      PdfWorkerSlots::Lease slot = slots_.acquire_for_batch([this] { return stopped(); });
      if (!slot) continue;
      {
        std::lock_guard lock(mutex_);
        ++feedersLive_;
      }
      if (!feeders.start([this, slot = std::move(slot)]() mutable { feed(std::move(slot)); })) {
        std::lock_guard lock(mutex_);
        --feedersLive_;
        if (stopWhy_.empty()) stopWhy_ = "No thread for a PDF feeder";
      }
    }
    feeders.join();
    std::vector<FeederPdf> rest = jobs_.take_rest();
    if (!rest.empty()) leave_for_next_scan(work_, rest, stopWhy_);
  }

  // The most workers that were alive at once.
  int peak_workers() const {
    std::lock_guard lock(mutex_);
    return workersPeak_;
  }

 private:
  bool stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_locked();
  }
  // REQUIRES: mutex_.
  bool stopped_locked() const { return !stopWhy_.empty() || jobs_.drained(); }

  void feed(PdfWorkerSlots::Lease slot) {
    const FeederReport report = run_pdf_feeder(jobs_, feederOptions_, hooks_);
    work_.tally.add_parsed(report.sent);
    {
      std::lock_guard lock(mutex_);
      if (!report.workerError.empty() && stopWhy_.empty())
        stopWhy_ = "Cannot start the PDF worker \"" + feederOptions_.program + "\" (" + report.workerError + ")";
    }
    // The worker has ended: its slot goes back now, not with the batch, and
    // the batch, when it waits for a slot, asks again whether it wants one.
    slot.reset();
    {
      std::lock_guard lock(mutex_);
      --feedersLive_;
    }
    ended_.notify_all();
  }

  PdfWork& work_;
  PdfJobQueue& jobs_;
  ParsedPdfQueue& queue_;
  PdfWorkerSlots& slots_;
  FeederOptions feederOptions_;
  FeederHooks hooks_;
  // Lock order: mutex_, then the job queue's lock; the slots' lock, then
  // mutex_ (stopped() asked by acquire_for_batch).
  mutable std::mutex mutex_;
  std::condition_variable ended_;  // a feeder ended
  int feedersLive_ = 0;            // guarded by mutex_
  int workersLive_ = 0;            // guarded by mutex_
  int workersPeak_ = 0;            // guarded by mutex_
  // Why no more feeders are started, and the PDFs left wait for the next
  // scan: workers cannot be started (a broken program must not be started
  // for ever). Guarded by mutex_.
  std::string stopWhy_;
};

// Parses the batch's PDFs with up to count workers at once, as slots come
// free; fills in the most workers that ran at once and the most text held.
void parse_with_workers(PdfWork& work, int count, const DocsConsumerOptions& options, BatchSummary& summary) {
  ParsedPdfQueue queue(1, ParsedPdfQueue::kDefaultCapacity, options.parsed_text_bytes);
  JoinedThreads indexers;
  for (int w = 0; w < count; ++w) {
    indexers.start([&] {
      while (std::optional<ParseResult> result = queue.pop()) {
        try {
          record_pages(work, result->fileIndex, std::move(result->title), std::move(result->pages),
                       result->pageCount, result->fileKey);
        } catch (const std::exception& e) {
          log_line("[Index] " + work.batch.files[result->fileIndex].path + " not indexed: " + e.what());
        }
      }
    });
  }
  if (indexers.size() == 0) {
    leave_for_next_scan(work, work.jobs, "No thread to index parsed PDFs");
    return;
  }
  work.queue = &queue;
  std::shared_ptr<PdfWorkerSlots> slots = options.worker_slots;
  if (!slots) slots = std::make_shared<PdfWorkerSlots>(count);
  PdfJobQueue jobs(work.jobs);
  FeederCrew crew(work, jobs, queue, *slots, options);
  crew.run(count);
  queue.producer_done();
  indexers.join();
  work.queue = nullptr;
  summary.pdfTextPeakBytes = queue.peak_bytes();
  summary.workers = crew.peak_workers();
}

std::string counts_text(const char* type, const FileCounts& c) {
  return std::string("; ") + type + ": " + std::to_string(c.indexed) + " indexed, " + std::to_string(c.known) +
         " known, " + std::to_string(c.failed) + " failed";
}

}  // namespace

std::string batch_done_line(const BatchSummary& s, size_t files) {
  std::string line = "[Index] Batch done: " + std::to_string(files) + " files, " + std::to_string(s.workers) +
                     " PDF workers, " + std::to_string(s.pdfsParsed) + " PDFs parsed";
  const std::pair<const char*, const FileCounts*> types[] = {
      {"pdf", &s.pdfs}, {"item pdf", &s.itemPdfs}, {"cache file", &s.cacheFiles}, {"docx", &s.docx}, {"pptx", &s.pptx}};
  for (const auto& [name, counts] : types)
    if (counts->indexed + counts->known + counts->failed > 0) line += counts_text(name, *counts);
  line += "; " + std::to_string(s.pdfPages) + " new PDF pages, " + std::to_string(s.pdfsNotRead) + " PDFs not read";
  if (!s.written) line += "; the index was not written to disk";
  return line;
}

BatchSummary process_docs_batch(MyDocsData& batch, const DocsConsumerOptions& options) {
  BatchSummary summary;
  batch.status = "Parsing";
  void* table = options.vectors.open_table ? options.vectors.open_table(batch.isPrivate) : nullptr;
  if (!table) log_line("init vdb engine failed! Continue with text-index only.");
  InvertedIndex& index = library_text_index(batch.isPrivate);

  Tally tally;
  const bool useWorkers = !options.pdf_worker_program.empty();
  BatchPlan plan = plan_batch(batch, useWorkers, index, tally);
  for (const FileDetail& row : batch.files) ++(row.type == "pdf" ? summary.pdfRows : summary.otherRows);

  ItemPdfAssembly items(options.max_file_text_bytes);
  PdfWork work{batch, plan, items, tally, *options.lost_pdfs, options.max_file_text_bytes, {}, nullptr};
  auto job = [&](size_t i) { return FeederPdf{i, batch.files[i].path, plan.fileKeys[i], plan.fileStamps[i]}; };
  for (size_t i : plan.pdfsToParse) work.jobs.push_back(job(i));
  for (const auto& [key, rows] : plan.itemsToParse) {
    std::vector<ItemPdfAssembly::Row> parts;
    for (size_t i : rows) {
      parts.push_back({i, batch.files[i].path});
      if (!plan.itemRowMisses.count(i)) work.jobs.push_back(job(i));
    }
    items.add_item(key, std::move(parts));
  }
  // Every item is in: the PDFs not sent can be recorded (an item of
  // nothing else is finished here).
  for (const auto& [i, why] : plan.itemRowMisses) record_miss(work, i, why);

  // The other rows do not depend on the workers: they run beside the PDFs,
  // also when no worker could be started, and while the batch waits
  // for a worker slot that first-page reads hold.
  JoinedThreads office;
  if (!office.start([&] { index_other_rows(batch, plan.otherRows, table, options.vectors, tally); }))
    index_other_rows(batch, plan.otherRows, table, options.vectors, tally);

  if (useWorkers && !work.jobs.empty()) {
    const int n = pdf_worker_count(std::thread::hardware_concurrency(), platform::local_hour_now(),
                                   options.indexing_workers, distinct_files(work.jobs));
    parse_with_workers(work, n, options, summary);
  } else if (!work.jobs.empty()) {
    parse_in_process(work, table, options.vectors);
  }
  office.join();
  tally.fill(summary);

  // Before the batch leaves the queue: whoever sees the queue empty must be
  // able to read every file the batch added.
  const FileCounts* added[] = {&summary.pdfs, &summary.itemPdfs, &summary.cacheFiles, &summary.docx, &summary.pptx};
  if (std::any_of(std::begin(added), std::end(added), [](const FileCounts* c) { return c->indexed > 0; })) {
    try {
      if (options.publish_change)
        options.publish_change(index);
      else
        index.sealPendingPages();
    } catch (const std::exception& e) {
      log_line(std::string("[Index] The batch's pages could not be published at once: ") + e.what());
    }
  }
  summary.written = index.write_index_to_own_directory();
  log_line(batch_done_line(summary, batch.files.size()));
  // A batch of large PDFs leaves hundreds of MB free in the allocator's
  // arenas (parsed text, replies, indexing buffers) that it would keep for
  // the rest of the run.
  platform::release_free_heap();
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
