#pragma once
// The hand-over between a batch's PDF feeders (which receive parsed PDFs from
// their workers) and its indexing threads: a FIFO of at most `capacity`
// parsed PDFs, so that PDFs parsed faster than they are indexed wait in their
// workers rather than in memory.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ingest/pdf_text.h"

namespace velq {

// One parsed PDF waiting to be indexed.
struct ParseResult {
  uint64_t fileIndex = 0;  // the row's index in the batch's files
  std::string title;
  std::vector<PdfPage> pages;  // at least one
};

class ParsedPdfQueue {
 public:
  static constexpr size_t kDefaultCapacity = 64;

  // producers: how many feeders will call producer_done.
  ParsedPdfQueue(size_t producers, size_t capacity = kDefaultCapacity);

  // Appends the result, waiting while the queue is full.
  void push(ParseResult result);
  // The front result, waiting while the queue is empty and a producer is
  // still running; nullopt once every producer is done and nothing is left.
  std::optional<ParseResult> pop();
  // One producer has pushed its last result.
  void producer_done();

 private:
  const size_t capacity_;
  std::mutex mutex_;
  std::condition_variable changed_;  // a push, a pop or a producer ending
  std::deque<ParseResult> results_;  // guarded by mutex_
  size_t running_producers_;         // guarded by mutex_
};

}  // namespace velq
