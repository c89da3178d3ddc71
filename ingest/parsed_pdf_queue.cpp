#include "ingest/parsed_pdf_queue.h"

#include <algorithm>

namespace velq {

ParsedPdfQueue::ParsedPdfQueue(size_t producers, size_t capacity)
    : capacity_(std::max<size_t>(capacity, 1)), running_producers_(producers) {}

void ParsedPdfQueue::push(ParseResult result) {
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return results_.size() < capacity_; });
    results_.push_back(std::move(result));
  }
  changed_.notify_all();
}

std::optional<ParseResult> ParsedPdfQueue::pop() {
  std::optional<ParseResult> result;
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !results_.empty() || running_producers_ == 0; });
    if (results_.empty()) return std::nullopt;
    result = std::move(results_.front());
    results_.pop_front();
  }
  changed_.notify_all();
  return result;
}

void ParsedPdfQueue::producer_done() {
  {
    std::lock_guard lock(mutex_);
    if (running_producers_ > 0) --running_producers_;
  }
  changed_.notify_all();
}

}  // namespace velq
