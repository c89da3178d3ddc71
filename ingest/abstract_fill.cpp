#include "ingest/abstract_fill.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "common/file_util.h"
#include "ingest/attachment_text.h"
#include "ingest/file_indexing.h"
#include "ingest/first_page_cache.h"
#include "ingest/first_page_copies.h"
#include "ingest/pdf_parse.h"
#include "ingest/pdf_worker_client.h"
#include "ingest/pdf_worker_count.h"
#include "platform/file_stamp.h"
#include "platform/local_time.h"
#include "textindex/global_indexes.h"

namespace velq {
namespace {

void log_line(const std::string& line) { std::cerr << (line + "\n") << std::flush; }

// The item whose pushed metadata a row's file carries when it is indexed.
std::string row_item_key(const FileDetail& row) {
  return row.type == "zotero-ft" ? row.name : item_key_from_path(row.path);
}

// A PDF worker, with the slot of the process's cap that it holds while it
// lives.
struct SlottedWorker {
  PdfWorkerSlots::Lease slot;
  std::unique_ptr<PdfWorkerClient> client;
  // The worker ends before its slot is given back.
  void stop() {
    client.reset();
    slot.reset();
  }
  bool held() const { return client || slot; }
};

// The first page with text of path, through worker (started, or started
// again after it was lost, on demand): "" when it has none, could not be
// read in time, or never will be; nullopt when it was not read now but may
// be later (no worker could be started). stamp: the file's, taken before the
// read (null when it cannot be taken).
std::optional<std::string> read_first_page(const std::string& path, const platform::FileStamp* stamp,
                                           const FirstPageReads& reads, SlottedWorker& worker) {
  // Over the size bound a worker refuses the file unread: it is neither
  // hashed nor sent.
  if (stamp && stamp->size > kMaxAttachmentPdfBytes) return "";
  // The file key a lost worker is remembered by. Hashing reads the whole
  // file where the worker reads one page, so it is done only when some PDF
  // was lost already, or once this one is.
  const bool tracked = reads.lost && !reads.program.empty();
  std::string key = tracked && !reads.lost->empty() ? tryFileSHA256(path).value_or("") : "";
  if (!key.empty() && reads.lost->contains(key)) return "";
  if (reads.program.empty()) {
    std::optional<PdfPage> page = attachment_first_page(path);
    return page ? std::move(page->text) : "";
  }
  PdfWorkerClient::Result r;
  // A worker that ended before it took the request (between pages, or just
  // as it went in) was not lost on this page: a new one reads it, as often
  // as a broken program allows.
  for (int ends = 0;; ++ends) {
    if (!worker.client || !worker.client->ready()) {
      worker.client.reset();
      if (reads.slots && !worker.slot) worker.slot = reads.slots->acquire_for_reader();
      std::string error;
      worker.client = PdfWorkerClient::start(reads.program, error);
      if (!worker.client) {
        worker.stop();
        log_line("[Index] Cannot start the PDF worker \"" + reads.program + "\" (" + error +
                 ") for the first page of " + path + "; the pushed abstract is kept");
        return std::nullopt;
      }
    }
    r = worker.client->first_page(path, reads.timeout, reads.memory_bound);
    if (r.outcome != PdfWorkerClient::Outcome::kNotTaken) break;
    if (ends == kMaxUnblamedWorkerEnds) {
      log_line("[Index] The PDF worker \"" + reads.program + "\" ended " + std::to_string(ends + 1) +
               " times before it took the first page of " + path + "; the pushed abstract is kept");
      return std::nullopt;
    }
  }
  if (r.outcome == PdfWorkerClient::Outcome::kWorkerLost) {
    log_line("[Index] PDF worker " + r.why + " on the first page of " + path +
             "; the pushed abstract is kept, and that PDF is not sent to a worker again until the service restarts");
    // The bytes that were sent, known only while the file is unchanged.
    if (tracked && key.empty() && stamp && platform::file_stamp(path) == *stamp)
      key = tryFileSHA256(path).value_or("");
    if (!key.empty()) reads.lost->remember(key);
    return "";
  }
  if (r.outcome != PdfWorkerClient::Outcome::kReply || r.reply.pages.empty()) return "";
  return std::move(r.reply.pages.front().text);
}

struct HeldItem {
  // The newest push of the item: the page read fills it when it settles.
  ShortAbstract item;
  std::vector<FileDetail> rows;  // queued once the read is settled
  bool isPrivate = false;        // of the batch the rows came from
  bool reading = false;
  // Pushed anew with another first PDF while the old one was read.
  bool again = false;
};

class FillLane {
 public:
  FillLane() = default;
  // Ends after the reads in hand; held rows are dropped with the process.
  ~FillLane() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : readers_)
      if (t.joinable()) t.join();
  }
  FillLane(const FillLane&) = delete;
  FillLane& operator=(const FillLane&) = delete;

  // The first page of path as read earlier in this run, while the file is
  // as it was then.
  std::optional<std::string> cached_page(const std::string& path) const {
    std::optional<platform::FileStamp> stamp = platform::file_stamp(path);
    return stamp ? pages_.find(path, *stamp) : std::nullopt;
  }

  void submit(std::vector<ShortAbstract> shortAbstracts, std::shared_ptr<MyDocsData> batch,
              const FirstPageReads& reads) {
    bool readHere = false;
    {
      std::lock_guard lock(mutex_);
      reads_ = reads;
      const bool isPrivate = batch && batch->isPrivate;
      for (ShortAbstract& item : shortAbstracts)
        // An indexed item keeps the metadata it was indexed with, so its
        // first page would be read for nothing.
        if (!file_indexed(library_text_index(isPrivate), "zotero:" + item.key)) hold(std::move(item), isPrivate);
      if (batch) take_held_rows(*batch);
      readHere = !start_readers();
    }
    wake_.notify_all();
    // The rest is queued before the answer, so the status says building.
    push_docs_batch(std::move(batch));
    if (readHere) {
      SlottedWorker worker;
      std::unique_lock lock(mutex_);
      while (!order_.empty()) read_next(lock, worker);
    }
  }

 private:
  // REQUIRES: mutex_.
  void hold(ShortAbstract item, bool isPrivate) {
    if (auto it = held_.find(item.key); it != held_.end()) {
      // The page does not change with the pushed metadata: the read in hand
      // (or queued) serves the newer push, whose metadata wins when it settles.
      HeldItem& held = it->second;
      if (held.reading && held.item.pdfPath != item.pdfPath) held.again = true;
      held.item = std::move(item);
      return;
    }
    // A page read earlier in this run (its rows may not even be indexed yet)
    // fills the newer push at once.
    if (std::optional<std::string> page = cached_page(item.pdfPath)) {
      fill_short_abstract(item, std::move(*page));
      return;
    }
    HeldItem& held = held_[item.key];
    held.isPrivate = isPrivate;
    order_.push_back(item.key);
    held.item = std::move(item);
    if (held_.size() == 1) hold_docs_rows();
  }


  // Moves the rows of held items out of batch. REQUIRES: mutex_.
  void take_held_rows(MyDocsData& batch) {
    if (held_.empty()) return;
    std::set<std::string> replaced;
    std::vector<FileDetail> rest;
    for (FileDetail& row : batch.files) {
      auto it = held_.find(row_item_key(row));
      if (it == held_.end()) {
        rest.push_back(std::move(row));
        continue;
      }
      if (replaced.insert(it->first).second) it->second.rows.clear();
      it->second.rows.push_back(std::move(row));
    }
    batch.files = std::move(rest);
  }

  // Enough readers for the queued reads, within the worker count; false
  // when there is work and not one reader. REQUIRES: mutex_.
  bool start_readers() {
    const size_t cap = static_cast<size_t>(pdf_worker_count(std::thread::hardware_concurrency(),
                                                            platform::local_hour_now(), reads_.workers, SIZE_MAX));
    auto idle = [&] { return readers_.size() > busy_ ? readers_.size() - busy_ : 0; };
    while (readers_.size() < cap && idle() < order_.size()) {
      try {
        readers_.emplace_back([this] { serve(); });
      } catch (const std::system_error&) {
        break;
      }
    }
    return order_.empty() || !readers_.empty();
  }

  void serve() {
    SlottedWorker worker;
    std::unique_lock lock(mutex_);
    for (;;) {
      // No worker idles between bursts of "/init", nor keeps a slot beyond
      // the readers' share while a batch waits for one.
      const bool wanted = reads_.slots && reads_.slots->reader_should_yield();
      if (worker.held() && (order_.empty() || wanted)) {
        lock.unlock();
        worker.stop();
        lock.lock();
        continue;
      }
      wake_.wait(lock, [&] { return stop_ || !order_.empty(); });
      if (stop_) break;
      read_next(lock, worker);
    }
    lock.unlock();
  }

  // Reads the first queued item's page without the lock, then settles it.
  // REQUIRES: lock holds mutex_, order_ not empty.
  void read_next(std::unique_lock<std::mutex>& lock, SlottedWorker& worker) {
    const std::string key = order_.front();
    order_.pop_front();
    HeldItem& held = held_.at(key);
    held.reading = true;
    const std::string path = held.item.pdfPath;
    const FirstPageReads reads = reads_;
    ++busy_;
    lock.unlock();
    const std::optional<platform::FileStamp> stamp = platform::file_stamp(path);
    std::optional<std::string> page = stamp ? pages_.find(path, *stamp) : std::nullopt;
    FirstPageCopies::Finished copies;
    if (!page) {
      // A copy of a file read now waits beside that read, holding no worker:
      // this reader goes on to the next item.
      const FirstPageCopies::Claimed claimed =
          stamp ? copies_.claim({key, path, *stamp}) : FirstPageCopies::Claimed{};
      if (claimed.claim == FirstPageCopies::Claim::kWaiting) {
        lock.lock();
        --busy_;
        return;
      }
      page = read_first_page(path, stamp ? &*stamp : nullptr, reads, worker);
      // Kept only when the file did not change during the read.
      const bool unchanged = stamp && platform::file_stamp(path) == stamp;
      if (page && unchanged) pages_.keep(path, *stamp, *page);
      if (claimed.claim == FirstPageCopies::Claim::kRead) copies = copies_.finish(claimed.ticket, unchanged);
    }
    for (const FirstPageCopies::Copy& copy : copies.served)
      if (page) pages_.keep(copy.path, copy.stamp, *page);
    lock.lock();
    --busy_;
    settle(key, page);
    for (const FirstPageCopies::Copy& copy : copies.served) settle(copy.itemKey, page);
    for (auto it = copies.unserved.rbegin(); it != copies.unserved.rend(); ++it) read_again(it->itemKey);
  }

  // A copy that waited beside a read whose bytes may not be its own: read
  // next, on its own, as its newest push names it. REQUIRES: mutex_.
  void read_again(const std::string& key) {
    HeldItem& held = held_.at(key);
    held.reading = false;
    held.again = false;
    order_.push_front(key);
    wake_.notify_one();
  }

  // REQUIRES: mutex_.
  void settle(const std::string& key, std::optional<std::string> page) {
    auto it = held_.find(key);
    HeldItem& held = it->second;
    held.reading = false;
    if (held.again) {
      held.again = false;
      order_.push_back(key);
      wake_.notify_one();
      return;
    }
    if (page) fill_short_abstract(held.item, std::move(*page));
    std::vector<FileDetail> rows = std::move(held.rows);
    const bool isPrivate = held.isPrivate;
    held_.erase(it);
    if (!rows.empty()) queue_rows(std::move(rows), isPrivate);
    // After the push: the rows never look unqueued.
    if (held_.empty()) release_docs_rows();
  }

  // Adds rows to the batch of settled rows that still waits, else queues a
  // new one, so that a burst of reads costs the consumer few batches.
  // REQUIRES: mutex_.
  void queue_rows(std::vector<FileDetail> rows, bool isPrivate) {
    if (settled_ && settled_->isPrivate == isPrivate && append_to_waiting_batch(settled_, rows, row_item_key)) return;
    settled_ = std::make_shared<MyDocsData>();
    settled_->files = std::move(rows);
    settled_->status = "Waiting";
    settled_->isPrivate = isPrivate;
    push_docs_batch(settled_);
  }

  // Lock order: mutex_, then g_extra_meta_mutex (filling an abstract), the
  // documents queue's and the page cache's own locks. copies_ locks only
  // itself, never with mutex_ held.
  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<std::string, HeldItem> held_;  // by item key; guarded by mutex_
  std::deque<std::string> order_;         // keys of held_ to read, in order; guarded by mutex_
  std::shared_ptr<MyDocsData> settled_;   // the last batch of settled rows; guarded by mutex_
  FirstPageReads reads_;                  // as the last call gave them; guarded by mutex_
  size_t busy_ = 0;                       // readers reading; guarded by mutex_
  bool stop_ = false;                     // guarded by mutex_
  std::vector<std::thread> readers_;      // started under mutex_
  FirstPageCache pages_;                  // for the life of the process; locks itself
  FirstPageCopies copies_;                // locks itself; never called under mutex_
};

FillLane& fill_lane() {
  // Made on first use, after the metadata map and the queue it writes to, so
  // it is gone (its threads joined) before they are.
  static FillLane lane;
  return lane;
}

}  // namespace

void fill_abstracts_then_queue(std::vector<ShortAbstract> shortAbstracts, std::shared_ptr<MyDocsData> batch,
                               const FirstPageReads& reads) {
  fill_lane().submit(std::move(shortAbstracts), std::move(batch), reads);
}

std::optional<std::string> first_page_read_earlier(const std::string& pdfPath) {
  return fill_lane().cached_page(pdfPath);
}

}  // namespace velq
