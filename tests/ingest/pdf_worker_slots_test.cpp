// The process's one cap on live PDF workers.

#include "ingest/pdf_worker_slots.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/scope_exit.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;
using velq::PdfWorkerSlots;

// Each case holds heldBefore slots first, then takes more with try_acquire until it has asked
// enough or gets none; a capacity of 0 still hands out one slot.
TEST(PdfWorkerSlots, ABatchTakesWhatIsFreeAndGivesEverySlotBack) {
  struct Case {
    int capacity;
    int heldBefore;
    int asked;
    int got;
  } cases[] = {
      {4, 0, 3, 3}, {4, 0, 9, 4}, {4, 2, 3, 2}, {4, 3, 3, 1}, {0, 0, 2, 1},
  };
  for (const Case& c : cases) {
    PdfWorkerSlots slots(c.capacity);
    std::vector<PdfWorkerSlots::Lease> before;
    for (int i = 0; i < c.heldBefore; ++i) before.push_back(slots.acquire_for_batch());
    {
      std::vector<PdfWorkerSlots::Lease> leases;
      while (static_cast<int>(leases.size()) < c.asked)
        if (PdfWorkerSlots::Lease more = slots.try_acquire())
          leases.push_back(std::move(more));
        else
          break;
      EXPECT_EQ(static_cast<int>(leases.size()), c.got) << c.capacity << " slots, " << c.heldBefore << " held";
      EXPECT_LE(slots.in_use(), slots.capacity());
    }
    EXPECT_EQ(slots.in_use(), c.heldBefore) << "every lease gives its slot back";
  }
}

// The ScopeExit releases the held slot and joins the thread, so a failing ASSERT never destroys a
// joinable std::thread, which would terminate the process.
TEST(PdfWorkerSlots, AWaitingBatchGetsTheFirstSlotGivenBackOrGivesUp) {
  PdfWorkerSlots slots(1);
  PdfWorkerSlots::Lease held = slots.acquire_for_batch();
  EXPECT_FALSE(slots.try_acquire());
  PdfWorkerSlots::Lease got;
  std::thread batch([&] { got = slots.acquire_for_batch(); });
  velq::test::ScopeExit endBatch([&] {
    held.reset();
    velq::test::join_if_joinable(batch);
  });
  // Waiting until the thread is counted as waiting means the release below really wakes a waiter
  // rather than racing ahead of it.
  ASSERT_TRUE(velq::test::wait_until([&] { return slots.waiting() == 1; }, 10s));
  PdfWorkerSlots::Lease moved = std::move(held);
  EXPECT_FALSE(held);
  EXPECT_EQ(slots.in_use(), 1) << "a moved lease still holds its one slot";
  // Releasing the moved lease frees the only slot, which the blocked batch then takes.
  moved.reset();
  batch.join();
  EXPECT_TRUE(got);
  EXPECT_EQ(slots.waiting(), 0);
  EXPECT_EQ(slots.peak(), 1);

  // A batch that no longer wants a slot stops waiting when woken.
  std::atomic<bool> done{false};
  PdfWorkerSlots::Lease none;
  // The give-up predicate is checked only when the thread wakes, so done is set before
  // wake_waiters is called.
  std::thread giving_up([&] { none = slots.acquire_for_batch([&] { return done.load(); }); });
  velq::test::ScopeExit endGivingUp([&] {
    done = true;
    slots.wake_waiters();
    velq::test::join_if_joinable(giving_up);
  });
  ASSERT_TRUE(velq::test::wait_until([&] { return slots.waiting() == 1; }, 10s));
  done = true;
  slots.wake_waiters();
  giving_up.join();
  EXPECT_FALSE(none);
  // The slot counted here is still held by got from the first half.
  EXPECT_EQ(slots.in_use(), 1);
}

// Readers are owed half the slots while they wait and a batch the rest: a
// batch worker gives its slot up only to bring readers up to their share,
// to no more readers than wait, and a reader only to bring them down to it.
TEST(PdfWorkerSlots, ReadersAndABatchGiveWayOnlyToTheirShares) {
  struct Case {
    const char* what;
    int capacity;
    int readersHold;
    int batchHolds;
    int readersWait;
    bool batchWaits;
    int batchYields;  // of as many calls as the batch holds slots
    bool readerYields;
  } cases[] = {
      {"a waiting reader below its share", 4, 1, 3, 1, false, 1, false},
      {"two waiting readers below their share", 4, 0, 4, 2, false, 2, false},
      {"a waiting reader at its share", 4, 2, 2, 1, false, 0, false},
      {"the one slot to a waiting reader", 1, 0, 1, 1, false, 1, false},
      {"readers beyond their share, a batch waits", 4, 3, 1, 0, true, 0, true},
      {"readers at their share, a batch waits", 4, 2, 2, 0, true, 0, false},
      {"readers beyond their share, no batch waits", 4, 4, 0, 0, false, 0, false},
  };
  // With capacity 4 the readers' share is 2: one reader holding and one waiting gets 1 yield out
  // of 3 batch calls, while two waiting readers with none holding get 2, never more than are
  // waiting.
  for (const Case& c : cases) {
    PdfWorkerSlots slots(c.capacity);
    std::vector<PdfWorkerSlots::Lease> held;
    for (int i = 0; i < c.readersHold; ++i) held.push_back(slots.acquire_for_reader());
    for (int i = 0; i < c.batchHolds; ++i) held.push_back(slots.acquire_for_batch());
    std::vector<std::thread> waiters;
    // One extra entry receives the batch's lease; it is allocated even when no batch waits.
    std::vector<PdfWorkerSlots::Lease> got(c.readersWait + 1);
    std::atomic<bool> batchDone{false};
    for (int i = 0; i < c.readersWait; ++i) waiters.emplace_back([&, i] { got[i] = slots.acquire_for_reader(); });
    if (c.batchWaits)
      waiters.emplace_back([&] { got.back() = slots.acquire_for_batch([&] { return batchDone.load(); }); });
    // Setting the flag, dropping the held leases and waking the waiters lets every thread finish
    // before the join, even after a failed ASSERT.
    velq::test::ScopeExit endWaiters([&] {
      batchDone = true;
      held.clear();
      slots.wake_waiters();
      for (std::thread& t : waiters) velq::test::join_if_joinable(t);
    });
    ASSERT_TRUE(velq::test::wait_until(
        [&] { return slots.readers_waiting() == c.readersWait && slots.waiting() == (c.batchWaits ? 1 : 0); }, 10s))
        << c.what;
    int yields = 0;
    // Each yes stays counted against the shortfall, so repeated calls stop answering yes once
    // enough slots are promised.
    for (int i = 0; i < c.batchHolds; ++i) yields += slots.batch_should_yield() ? 1 : 0;
    EXPECT_EQ(yields, c.batchYields) << c.what;
    EXPECT_EQ(slots.reader_should_yield(), c.readerYields) << c.what;
    // Let everyone go: the waiters get what is given back.
    batchDone = true;
    held.clear();
    slots.wake_waiters();
    for (std::thread& t : waiters) t.join();
    // The waiters' leases go here, after which nothing may still be in use.
    got.clear();
    EXPECT_EQ(slots.in_use(), 0) << c.what;
  }
}

// A slot a batch worker gives up for a waiting reader goes to the reader,
// even with the batch waiting for more slots at the same time.
TEST(PdfWorkerSlots, ASlotGivenUpForAReaderGoesToIt) {
  PdfWorkerSlots slots(2);
  PdfWorkerSlots::Lease first = slots.acquire_for_batch();
  PdfWorkerSlots::Lease second = slots.acquire_for_batch();
  PdfWorkerSlots::Lease reader;
  PdfWorkerSlots::Lease more;
  std::atomic<bool> batchDone{false};
  std::thread reading([&] { reader = slots.acquire_for_reader(); });
  std::thread batch;
  velq::test::ScopeExit endThreads([&] {
    first.reset();
    second.reset();
    batchDone = true;
    slots.wake_waiters();
    velq::test::join_if_joinable(reading, batch);
  });
  // The reader is made to wait first, so the batch's own waiting request comes after it.
  ASSERT_TRUE(velq::test::wait_until([&] { return slots.readers_waiting() == 1; }, 10s));
  batch = std::thread([&] { more = slots.acquire_for_batch([&] { return batchDone.load(); }); });
  ASSERT_TRUE(velq::test::wait_until([&] { return slots.waiting() == 1; }, 10s));
  // The first call promises the one slot a waiting reader needs; the second finds that need
  // already covered.
  ASSERT_TRUE(slots.batch_should_yield());
  EXPECT_FALSE(slots.batch_should_yield()) << "one reader waits: one slot is enough";
  // The batch gives up this slot and the reader takes it, though the batch is waiting too.
  first.reset();
  reading.join();
  EXPECT_TRUE(reader);
  batchDone = true;
  slots.wake_waiters();
  batch.join();
  EXPECT_FALSE(more) << "the batch did not take the reader's slot";
}

}  // namespace
