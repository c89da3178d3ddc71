// The process's one cap on live PDF workers.

#include "ingest/pdf_worker_slots.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "support/wait.h"

namespace {

using namespace std::chrono_literals;
using velq::PdfWorkerSlots;

TEST(PdfWorkerSlots, ABatchTakesWhatIsFreeUpToItsCount) {
  struct Case {
    int capacity;
    int heldBefore;
    int asked;
    size_t got;
  } cases[] = {
      {4, 0, 3, 3}, {4, 0, 9, 4}, {4, 2, 3, 2}, {4, 3, 3, 1}, {2, 0, 0, 0}, {0, 0, 2, 1},
  };
  for (const Case& c : cases) {
    PdfWorkerSlots slots(c.capacity);
    std::vector<PdfWorkerSlots::Lease> before;
    for (int i = 0; i < c.heldBefore; ++i) before.push_back(slots.acquire());
    {
      std::vector<PdfWorkerSlots::Lease> leases = slots.acquire_up_to(c.asked);
      EXPECT_EQ(leases.size(), c.got) << c.capacity << " slots, " << c.heldBefore << " held, " << c.asked << " asked";
      EXPECT_LE(slots.in_use(), slots.capacity());
    }
    EXPECT_EQ(slots.in_use(), c.heldBefore) << "every lease gives its slot back";
  }
}

TEST(PdfWorkerSlots, AWaiterGetsTheFirstSlotGivenBack) {
  PdfWorkerSlots slots(1);
  PdfWorkerSlots::Lease held = slots.acquire();
  EXPECT_FALSE(slots.try_acquire());
  std::vector<PdfWorkerSlots::Lease> got;
  std::thread batch([&] { got = slots.acquire_up_to(3); });
  ASSERT_TRUE(velq::test::wait_until([&] { return slots.waiting() == 1; }, 10s));
  EXPECT_TRUE(got.empty());

  PdfWorkerSlots::Lease moved = std::move(held);
  EXPECT_FALSE(held);
  EXPECT_EQ(slots.in_use(), 1) << "a moved lease still holds its one slot";
  moved.reset();
  batch.join();
  EXPECT_EQ(got.size(), 1u);
  EXPECT_EQ(slots.waiting(), 0);
  EXPECT_EQ(slots.peak(), 1);
}

}  // namespace
