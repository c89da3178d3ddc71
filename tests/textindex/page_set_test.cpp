// Page-set operations against the standard algorithms, on random lists whose
// sizes differ enough to take the seeking paths, and on many lists at once.

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <set>
#include <span>
#include <vector>

#include "textindex/page_set.h"

namespace {

using Ids = std::vector<int32_t>;

// Collects distinct values below `range` in a std::set, so the result is ascending and free of
// duplicates. This loops forever if count exceeds range.
Ids randomIds(std::mt19937& rng, size_t count, int32_t range) {
  std::set<int32_t> ids;
  while (ids.size() < count) ids.insert(static_cast<int32_t>(rng() % static_cast<uint32_t>(range)));
  return Ids(ids.begin(), ids.end());
}

TEST(PageSet, IntersectionAndDifferenceEqualTheStandardAlgorithms) {
  std::mt19937 rng(7);
  // Every pairing of these sizes is tried, from empty against 1000 ids up to 1000 against 1000.
  const size_t sizes[] = {0, 1, 3, 40, 1000};
  for (size_t small : sizes) {
    for (size_t large : sizes) {
      const Ids a = randomIds(rng, small, 3000);
      const Ids b = randomIds(rng, large, 3000);
      Ids both, only;
      std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(both));
      std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(only));
      EXPECT_EQ(velq::intersectPages(a, b), both) << small << " x " << large;
      EXPECT_EQ(velq::subtractPages(a, b), only) << small << " x " << large;
    }
  }
}

TEST(PageSet, GallopFindsTheFirstIdNotBelowTheTarget) {
  const Ids ids = {2, 4, 8, 16, 32, 64, 128};
  for (size_t from = 0; from <= ids.size(); ++from)
    for (int32_t target = 0; target < 140; ++target) {
      // gallopTo never answers below `from`. For example, from 3 with target 5 gives 3, even
      // though lower_bound gives 2.
      const auto expected = std::max<size_t>(
          from, static_cast<size_t>(std::lower_bound(ids.begin(), ids.end(), target) - ids.begin()));
      ASSERT_EQ(velq::gallopTo(ids, from, target), expected) << "from " << from << " target " << target;
    }
}

TEST(PageSet, PagesInAtLeastCountsEveryListAndRepeatedListsMore) {
  std::mt19937 rng(11);
  for (size_t listCount : {1u, 2u, 3u, 8u, 9u, 40u}) {
    std::vector<Ids> lists;
    for (size_t i = 0; i < listCount; ++i) lists.push_back(randomIds(rng, 1 + rng() % 300, 600));
    std::vector<std::span<const int32_t>> spans(lists.begin(), lists.end());
    // The first list is appended a second time, so each of its ids counts twice toward `required`.
    spans.push_back(lists[0]);  // the first list counts twice
    for (uint64_t required = 0; required <= listCount + 2; ++required) {
      Ids expected;
      for (int32_t id = 0; id < 600; ++id) {
        uint64_t count = 0;
        for (const auto& span : spans) count += std::binary_search(span.begin(), span.end(), id) ? 1 : 0;
        // A required count of 0 is treated as 1, so a page must appear in at least one list.
        if (count >= std::max<uint64_t>(required, 1)) expected.push_back(id);
      }
      EXPECT_EQ(velq::pagesInAtLeast(spans, required), expected) << listCount << " lists, " << required;
    }
  }
}

TEST(PageSet, OwnedIdsMoveOutAndBorrowedIdsAreCopied) {
  const Ids storage = {1, 2, 3};
  // borrow shares the caller's buffer, as the equal data pointers show.
  velq::PageSet borrowed = velq::PageSet::borrow(storage);
  EXPECT_EQ(borrowed.ids().data(), storage.data());
  EXPECT_EQ(std::move(borrowed).toVector(), storage);

  Ids owned = {4, 5};
  const int32_t* buffer = owned.data();
  // own takes the vector's buffer. Moving the PageSet and calling toVector must both keep that
  // same buffer, with no copy.
  velq::PageSet set = velq::PageSet::own(std::move(owned));
  velq::PageSet moved = std::move(set);
  EXPECT_EQ(moved.ids().data(), buffer);
  const Ids out = std::move(moved).toVector();
  EXPECT_EQ(out.data(), buffer);
  EXPECT_EQ(out, (Ids{4, 5}));
}

}  // namespace
