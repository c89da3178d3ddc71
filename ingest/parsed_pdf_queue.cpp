/*
 * Implements the bounded hand-over with one mutex and one condition variable, which every change
 * of state notifies; push and begin_parse wait on the count and byte bounds, and pop waits for a
 * result or for the last producer to finish.
 */
#include "ingest/parsed_pdf_queue.h"

#include <algorithm>

namespace velq {

size_t ParseResult::text_bytes() const { return title.size() + page_text_bytes(pages); }

ParsedPdfQueue::ParsedPdfQueue(size_t producers, size_t capacity, size_t byte_capacity)
    : capacity_(std::max<size_t>(capacity, 1)), byte_capacity_(byte_capacity), running_producers_(producers) {}

void ParsedPdfQueue::push(ParseResult result, bool continues_held) {
  const size_t bytes = result.text_bytes();
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] {
      // A result that continues held text leaves the held bytes out, since only its own item's
      // completion frees them. Example: with 128 MiB capacity, 100 MiB queued and 20 held, a 10
      // MiB result waits, but it passes if it continues held text (110 ≤ 128).
      const size_t others = bytes_ + (continues_held ? 0 : held_);
      return results_.empty() || (results_.size() < capacity_ && others + bytes <= byte_capacity_);
    });
    results_.push_back(std::move(result));
    bytes_ += bytes;
    peak_bytes_ = std::max(peak_bytes_, bytes_ + held_);
  }
  changed_.notify_all();
}

void ParsedPdfQueue::change_held(int64_t bytes) {
  {
    std::lock_guard lock(mutex_);
    // A drop larger than held_ clamps to zero instead of wrapping the unsigned count.
    held_ = bytes < 0 ? held_ - std::min(held_, static_cast<size_t>(-bytes)) : held_ + static_cast<size_t>(bytes);
    peak_bytes_ = std::max(peak_bytes_, bytes_ + held_);
  }
  changed_.notify_all();
}

std::optional<ParseResult> ParsedPdfQueue::pop() {
  std::optional<ParseResult> result;
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !results_.empty() || running_producers_ == 0; });
    // An empty queue here means every producer is done.
    if (results_.empty()) return std::nullopt;
    result = std::move(results_.front());
    results_.pop_front();
    bytes_ -= result->text_bytes();
  }
  changed_.notify_all();
  return result;
}

void ParsedPdfQueue::begin_parse() {
  std::unique_lock lock(mutex_);
  // With no parse running, a PDF is always started, so the batch keeps moving even while the
  // capacity is used up.
  changed_.wait(lock, [&] { return parsing_ == 0 || bytes_ + held_ < byte_capacity_; });
  ++parsing_;
}

void ParsedPdfQueue::end_parse() {
  {
    std::lock_guard lock(mutex_);
    if (parsing_ > 0) --parsing_;
  }
  changed_.notify_all();
}

size_t ParsedPdfQueue::peak_bytes() const {
  std::lock_guard lock(mutex_);
  return peak_bytes_;
}

void ParsedPdfQueue::producer_done() {
  {
    std::lock_guard lock(mutex_);
    if (running_producers_ > 0) --running_producers_;
  }
  changed_.notify_all();
}

}  // namespace velq
