#pragma once
// Scan batches and the documents queue on which they wait for the documents
// consumer. A batch is the list of files one scan found, one row per file,
// each with the kind of indexing it needs.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// One file of a batch (all text UTF-8).
struct FileDetail {
  // "pdf", "docx", "pptx": the file's name as it stands on disk, extension
  // included. "zotero-ft": the storage key (the name of the holding folder).
  std::string name;
  std::string type;  // "pdf", "docx", "pptx" or "zotero-ft"
  std::string path;  // the scan root, then "/" and each further name
};

struct MyDocsData {
  std::vector<FileDetail> files;  // in the order the scan met the files
  // "" when created, "Waiting" once a row is added, "Parsing" once the
  // consumer takes the batch; informational only.
  std::string status;
  // Indexed into the private library index (and its vector table) when set.
  bool isPrivate = false;
  // The folders whose scans made the batch, in scan order; empty for a batch
  // made otherwise. A newer batch of the same folders supersedes this one
  // while it waits.
  std::vector<std::string> roots;
};

// Guards my_docs_queue. Held only for one push, front read, pop or emptiness
// test; never while a batch is scanned or processed, and never while another
// lock is taken.
extern std::mutex my_docs_queue_mutex;
// Batches in arrival order. The consumer reads the front, processes it and
// only then pops it, so the queue is non-empty while indexing is under way.
// A batch is complete before it is pushed and its producer touches it again
// only through append_to_waiting_batch, before the consumer takes it. At most
// one batch per folder set (roots and isPrivate) waits, besides the front
// batch once the consumer has taken it.
// REQUIRES: my_docs_queue_mutex for every access.
extern std::deque<std::shared_ptr<MyDocsData>> my_docs_queue;

namespace velq {

// Pushes the batch at the back when it has at least one row; an empty batch
// is dropped. A batch with roots takes the place of a waiting batch of the
// same roots and privacy instead: a newer scan of the same folders lists
// everything the older one did that still exists, so repeated scans cost the
// consumer one pass. True when it was queued (or took a place).
bool push_docs_batch(std::shared_ptr<MyDocsData> batch);
// The front batch, or null when the queue is empty. The batch returned counts
// as taken by the consumer from then on: it is never replaced.
std::shared_ptr<MyDocsData> front_docs_batch();
// Removes the front batch (after it was processed); nothing when empty.
void pop_docs_batch();
// False while a batch waits or is indexed, and while rows are held back to be
// pushed later (hold_docs_rows): whoever sees it true can read every file of
// every batch pushed before.
bool docs_queue_empty();

// Rows a producer holds back and will push later count as queued from the
// first hold until the matching release; holds nest. Release only after the
// rows were pushed (or given up).
void hold_docs_rows();
void release_docs_rows();

// Appends rows to batch while it still waits in the queue (not taken by the
// consumer); false, with rows untouched, when it does not. Rows of batch that
// belong to an item of the new rows (by itemOf) are dropped first: the newer
// rows list that item's files as they stand now, and a file listed twice in
// one batch would be indexed twice into its item.
bool append_to_waiting_batch(const std::shared_ptr<MyDocsData>& batch, std::vector<FileDetail>& rows,
                             const std::function<std::string(const FileDetail&)>& itemOf);

}  // namespace velq
