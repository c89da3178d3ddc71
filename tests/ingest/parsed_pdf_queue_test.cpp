#include "ingest/parsed_pdf_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "support/wait.h"

namespace {

using namespace std::chrono_literals;
using velq::ParsedPdfQueue;
using velq::ParseResult;

// Three producers push more results than the queue holds; two consumers take
// them: each arrives exactly once, and both consumers end once the producers
// are done and the queue is empty.
TEST(ParsedPdfQueue, EveryResultOnceAndConsumersEndAfterTheProducers) {
  constexpr int kProducers = 3, kEach = 200;
  ParsedPdfQueue queue(kProducers, 4);
  std::vector<std::vector<uint64_t>> taken(2);
  std::vector<std::thread> threads;
  for (auto& out : taken)
    threads.emplace_back([&queue, &out] {
      while (auto r = queue.pop()) out.push_back(r->fileIndex);
    });
  for (int p = 0; p < kProducers; ++p)
    threads.emplace_back([&queue, p] {
      for (int i = 0; i < kEach; ++i) queue.push(ParseResult{static_cast<uint64_t>(p * kEach + i), "", {{1, "x"}}});
      queue.producer_done();
    });
  for (auto& t : threads) t.join();
  std::multiset<uint64_t> all;
  for (const auto& out : taken) all.insert(out.begin(), out.end());
  ASSERT_EQ(all.size(), size_t{kProducers * kEach});
  for (uint64_t i = 0; i < kProducers * kEach; ++i) EXPECT_EQ(all.count(i), 1u) << i;
}

// Producers far faster than the consumer: the text held never passes the
// byte capacity, though the count capacity alone would allow ten times it.
TEST(ParsedPdfQueue, TheByteCapacityHolds) {
  constexpr int kProducers = 3, kEach = 100;
  ParsedPdfQueue queue(kProducers, 64, 20);
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p)
    producers.emplace_back([&queue, p] {
      // 1 + 5 bytes each.
      for (int i = 0; i < kEach; ++i) queue.push(ParseResult{static_cast<uint64_t>(p * kEach + i), "t", {{1, "12345"}}});
      queue.producer_done();
    });
  size_t taken = 0;
  while (auto r = queue.pop()) {
    EXPECT_EQ(r->text_bytes(), 6u);
    ++taken;
  }
  for (auto& t : producers) t.join();
  EXPECT_EQ(taken, size_t{kProducers * kEach});
  EXPECT_LE(queue.peak_bytes(), 20u);
  EXPECT_GE(queue.peak_bytes(), 6u);

  // A result larger than the whole capacity still passes, alone.
  ParsedPdfQueue small(1, 64, 20);
  small.push(ParseResult{1, "", {{1, std::string(50, 'x')}}});
  small.producer_done();
  ASSERT_TRUE(small.pop());
  EXPECT_EQ(small.peak_bytes(), 50u);
}

// Text held for incomplete items counts against the byte capacity and in
// the peak; a result that continues such an item does not wait for it.
TEST(ParsedPdfQueue, HeldTextCountsWithTheQueuedText) {
  ParsedPdfQueue queue(1, 64, 20);
  queue.change_held(15);
  queue.push(ParseResult{1, "", {{1, "123456"}}});
  EXPECT_EQ(queue.peak_bytes(), 21u);
  // 6 + 6 bytes fit without the held ones: it does not wait.
  queue.push(ParseResult{2, "", {{1, "abcdef"}}}, /*continues_held=*/true);
  EXPECT_EQ(queue.peak_bytes(), 27u);
  ASSERT_TRUE(queue.pop());
  ASSERT_TRUE(queue.pop());
  queue.change_held(-15);
  queue.change_held(4);
  queue.push(ParseResult{3, "", {{1, "1234567890"}}});
  queue.producer_done();
  ASSERT_TRUE(queue.pop());
  EXPECT_EQ(queue.peak_bytes(), 27u);
}

TEST(ParsedPdfQueue, WithoutProducersPopEndsAtOnce) {
  ParsedPdfQueue none(0);
  EXPECT_FALSE(none.pop());
  ParsedPdfQueue one(1);
  one.push(ParseResult{7, "t", {{2, "p"}}});
  one.producer_done();
  auto r = one.pop();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->fileIndex, 7u);
  EXPECT_FALSE(one.pop());
}

// While the queued and held text fills the byte capacity, a PDF is not
// started beside another being parsed, which may free the held text; it
// starts once either happens. Alone, a PDF always starts.
TEST(ParsedPdfQueue, APdfStartsBesideAnotherOnlyWithinTheByteCapacity) {
  enum Release { kHeldGivenUp, kOtherParseEnds };
  for (Release release : {kHeldGivenUp, kOtherParseEnds}) {
    ParsedPdfQueue queue(1, 64, 20);
    queue.change_held(20);
    queue.begin_parse();
    std::atomic<bool> started{false};
    std::thread second([&] {
      queue.begin_parse();
      started = true;
      queue.end_parse();
    });
    EXPECT_FALSE(started) << release;
    if (release == kHeldGivenUp)
      queue.change_held(-20);
    else
      queue.end_parse();
    EXPECT_TRUE(velq::test::wait_until([&] { return started.load(); }, 10s)) << release;
    second.join();
    if (release == kHeldGivenUp) queue.end_parse();
  }
}

}  // namespace
