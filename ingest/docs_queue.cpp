#include "ingest/docs_queue.h"

#include <unordered_set>

std::mutex my_docs_queue_mutex;
std::deque<std::shared_ptr<MyDocsData>> my_docs_queue;

namespace velq {
namespace {

// Set once the front batch has been handed to the consumer, which may be
// indexing it: from then on it is no longer waiting and stays as it is.
// REQUIRES: my_docs_queue_mutex.
bool front_taken = false;

// Rows held back by producers, to be pushed later (hold_docs_rows).
// REQUIRES: my_docs_queue_mutex.
size_t held_rows = 0;

bool same_folders(const MyDocsData& a, const MyDocsData& b) {
  return !a.roots.empty() && a.roots == b.roots && a.isPrivate == b.isPrivate;
}

}  // namespace

bool push_docs_batch(std::shared_ptr<MyDocsData> batch) {
  if (!batch || batch->files.empty()) return false;
  std::lock_guard lock(my_docs_queue_mutex);
  for (size_t i = front_taken ? 1 : 0; i < my_docs_queue.size(); ++i) {
    if (same_folders(*my_docs_queue[i], *batch)) {
      my_docs_queue[i] = std::move(batch);
      return true;
    }
  }
  my_docs_queue.push_back(std::move(batch));
  return true;
}

std::shared_ptr<MyDocsData> front_docs_batch() {
  std::lock_guard lock(my_docs_queue_mutex);
  if (my_docs_queue.empty()) return nullptr;
  front_taken = true;
  return my_docs_queue.front();
}

void pop_docs_batch() {
  std::lock_guard lock(my_docs_queue_mutex);
  if (!my_docs_queue.empty()) my_docs_queue.pop_front();
  front_taken = false;
}

bool docs_queue_empty() {
  std::lock_guard lock(my_docs_queue_mutex);
  return my_docs_queue.empty() && held_rows == 0;
}

void hold_docs_rows() {
  std::lock_guard lock(my_docs_queue_mutex);
  ++held_rows;
}

void release_docs_rows() {
  std::lock_guard lock(my_docs_queue_mutex);
  if (held_rows > 0) --held_rows;
}

bool append_to_waiting_batch(const std::shared_ptr<MyDocsData>& batch, std::vector<FileDetail>& rows,
                             const std::function<std::string(const FileDetail&)>& itemOf) {
  std::unordered_set<std::string> items;
  for (const FileDetail& row : rows) items.insert(itemOf(row));
  std::lock_guard lock(my_docs_queue_mutex);
  for (size_t i = front_taken ? 1 : 0; i < my_docs_queue.size(); ++i) {
    if (my_docs_queue[i] != batch) continue;
    std::erase_if(batch->files, [&](const FileDetail& row) { return items.count(itemOf(row)) > 0; });
    for (FileDetail& row : rows) batch->files.push_back(std::move(row));
    rows.clear();
    return true;
  }
  return false;
}

}  // namespace velq
