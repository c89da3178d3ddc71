#include "ingest/docs_queue.h"

std::mutex my_docs_queue_mutex;
std::deque<std::shared_ptr<MyDocsData>> my_docs_queue;

namespace velq {
namespace {

// Set once the front batch has been handed to the consumer, which may be
// indexing it: from then on it is no longer waiting and stays as it is.
// REQUIRES: my_docs_queue_mutex.
bool front_taken = false;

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
  return my_docs_queue.empty();
}

}  // namespace velq
