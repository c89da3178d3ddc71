#include "ingest/docs_queue.h"

std::mutex my_docs_queue_mutex;
std::deque<std::shared_ptr<MyDocsData>> my_docs_queue;

namespace velq {

bool push_docs_batch(std::shared_ptr<MyDocsData> batch) {
  if (!batch || batch->files.empty()) return false;
  std::lock_guard lock(my_docs_queue_mutex);
  my_docs_queue.push_back(std::move(batch));
  return true;
}

std::shared_ptr<MyDocsData> front_docs_batch() {
  std::lock_guard lock(my_docs_queue_mutex);
  return my_docs_queue.empty() ? nullptr : my_docs_queue.front();
}

void pop_docs_batch() {
  std::lock_guard lock(my_docs_queue_mutex);
  if (!my_docs_queue.empty()) my_docs_queue.pop_front();
}

bool docs_queue_empty() {
  std::lock_guard lock(my_docs_queue_mutex);
  return my_docs_queue.empty();
}

}  // namespace velq
