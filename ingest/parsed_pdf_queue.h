#pragma once
// The hand-over between a batch's PDF feeders (which receive parsed PDFs from
// their workers) and its indexing threads: a FIFO of at most `capacity`
// parsed PDFs and at most `byte_capacity` bytes of their text, so that PDFs
// parsed faster than they are indexed wait in their workers rather than in
// memory. Pages are small next to what a PDF can hold: a few large PDFs fill
// the queue by their bytes long before their count does.
//
// Text taken out of the queue but still held for a storage item that is not
// complete yet (ItemPdfAssembly), or kept for copies of a PDF still to come,
// counts against the same byte capacity: "held" bytes, reported by whoever
// holds them. Held text is only given up as other PDFs come in (the rest of an
// item), so the queue cannot simply refuse them: instead, while the capacity
// is used up, a feeder starts no PDF as long as another is being parsed
// (begin_parse), whose result may complete an item. One PDF at a time always
// moves on, so the bound cannot stop a batch, and what it lets past the
// capacity is at most the PDFs under way when it was reached.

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
  uint32_t pageCount = 0;      // the PDF's own page count (the kept pages may be fewer)
  std::string fileKey{};       // of the bytes parsed; empty: not known

  // What the result holds in text: its title and page texts.
  size_t text_bytes() const;
};

class ParsedPdfQueue {
 public:
  static constexpr size_t kDefaultCapacity = 64;
  static constexpr size_t kDefaultByteCapacity = size_t{128} << 20;

  // producers: how many will call producer_done (a batch: once, after its
  // last feeder ended, since feeders come and go as worker slots free).
  ParsedPdfQueue(size_t producers, size_t capacity = kDefaultCapacity, size_t byte_capacity = kDefaultByteCapacity);

  // Appends the result, waiting while the queue is full: while it holds
  // `capacity` results, or while the result's text would take it (with the
  // held bytes) over `byte_capacity`. An empty queue takes any result, so
  // that one larger than the byte capacity still passes (alone). A result
  // that continues an item holding text already (continues_held) does not
  // wait for held bytes, which only that item's completion may free.
  void push(ParseResult result, bool continues_held = false);
  // The front result, waiting while the queue is empty and a producer is
  // still running; nullopt once every producer is done and nothing is left.
  std::optional<ParseResult> pop();
  // One producer has pushed its last result.
  void producer_done();
  // Bytes moved out of the queue into an incomplete item (up), or given up
  // when it is complete (down).
  void change_held(int64_t bytes);
  // A producer is about to parse one more PDF: waits while the queued and
  // held text has reached the byte capacity and another PDF is being parsed.
  // Each call is followed by one end_parse, after the PDF's results are in.
  void begin_parse();
  void end_parse();
  // The most text the queue and the incomplete items have held at once.
  size_t peak_bytes() const;

 private:
  const size_t capacity_;
  const size_t byte_capacity_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;  // a push, a pop, a change of held text, a producer or parse ending
  std::deque<ParseResult> results_;  // guarded by mutex_
  size_t bytes_ = 0;                 // guarded by mutex_: text_bytes() of results_
  size_t held_ = 0;                  // guarded by mutex_
  size_t peak_bytes_ = 0;            // guarded by mutex_
  size_t running_producers_;         // guarded by mutex_
  size_t parsing_ = 0;               // guarded by mutex_: between begin_parse and end_parse
};

}  // namespace velq
