#pragma once
// TokenizeAhead: a helper thread that prepares the pages of one file a few
// pages ahead of the thread that appends them to the index, so that adding a
// file of many pages takes about as long as the slower of the two steps
// instead of their sum.
//
// A page is prepared whole on the helper: its terms (PageTerms owns its
// tokens' bytes, so nothing points into the caller's page), its length, and
// the Document the writable segment will store. The appending thread takes
// the pages in order; a run returns once every page was taken.
//
// Threads: run() is called by one thread at a time (the owner serialises
// it); the helper touches a slot only between the appending thread handing
// it back and the helper handing it over again.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <span>
#include <thread>

#include "textindex/document.h"
#include "textindex/page_terms.h"

namespace velq {

struct PreparedPage {
  PageTerms terms;
  uint64_t length = 0;  // the page's number of terms
  Document stored;      // what the writable segment keeps of the page
};

class TokenizeAhead {
 public:
  using Prepare = void (*)(const Document& page, const DocumentMeta& meta, PreparedPage& out);

  explicit TokenizeAhead(Prepare prepare) : prepare_(prepare) {}
  ~TokenizeAhead();
  TokenizeAhead(const TokenizeAhead&) = delete;
  TokenizeAhead& operator=(const TokenizeAhead&) = delete;

  // Prepares every page on the helper and calls take(index, prepared page)
  // for each, in order, on the calling thread. An exception from prepare or
  // take ends the run once the helper has stopped, and is rethrown: as in a
  // loop of prepare and take, every page before the one that failed is taken,
  // and none after it. Without a helper thread to be had, the pages
  // are prepared here, one before each take.
  void run(std::span<const Document> pages, const DocumentMeta& meta,
           const std::function<void(size_t, PreparedPage&)>& take);

 private:
  static constexpr size_t kSlots = 4;
  static constexpr size_t kFailed = SIZE_MAX;  // produced_ once prepare threw

  void helperLoop();
  bool startHelper();

  const Prepare prepare_;
  std::array<PreparedPage, kSlots> slots_;
  std::thread helper_;

  std::mutex mutex_;
  std::condition_variable batchChanged_;
  // The batch being prepared, handed over under mutex_.
  std::span<const Document> pages_;
  const DocumentMeta* meta_ = nullptr;
  uint64_t batch_ = 0;
  bool stop_ = false;

  // Pages prepared and pages taken in this batch; a page i lives in slot
  // i % kSlots from its preparation until it is taken.
  std::atomic<size_t> produced_{0};
  std::atomic<size_t> consumed_{0};
  std::atomic<bool> abort_{false};        // take threw: the helper stops
  std::atomic<bool> helperDone_{true};    // the helper is done with the batch
  // prepare's failure and the pages prepared before it: written before
  // produced_ becomes kFailed, read after.
  std::exception_ptr failure_;
  size_t preparedBeforeFailure_ = 0;
};

}  // namespace velq
