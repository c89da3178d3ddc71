/*
 * Implements the set operations on ascending, repeat-free page-id lists. A PageSet either views
 * caller storage or owns a vector that its view points into, and toVector moves that buffer out
 * only when the view is on it. Intersection and subtraction walk both lists when their sizes are
 * close, and otherwise gallop through the longer one with a cursor that only moves forward.
 * pagesInAtLeast first folds repeated lists into weighted ones. It then takes the cheapest path: a
 * copy, an intersection, a two-list union, or a counting merge over the list heads by scan (up to
 * kScannedLists lists) or by min-heap.
 */
#include "textindex/page_set.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "textindex/merge_utils.h"

namespace velq {

namespace {

// Entries a seek compares one by one before it starts doubling its steps.
constexpr size_t kLinearProbes = 8;
// Above this size ratio, seeking the long list beats walking it.
constexpr size_t kGallopRatio = 16;
// Lists a counting merge scans head by head; more go through a heap.
constexpr size_t kScannedLists = 8;

}  // namespace

PageSet PageSet::borrow(std::span<const int32_t> ids) {
  PageSet set;
  set.view_ = ids;
  return set;
}

PageSet PageSet::own(std::vector<int32_t> ids) {
  PageSet set;
  set.owned_ = std::move(ids);
  set.view_ = set.owned_;
  return set;
}

std::vector<int32_t> PageSet::toVector() && {
  // A borrowed set's view is not on owned_, so it takes the copy path, and so does an empty
  // owned_, which yields an empty vector either way.
  if (!owned_.empty() && view_.data() == owned_.data()) {
    view_ = {};
    return std::move(owned_);
  }
  return std::vector<int32_t>(view_.begin(), view_.end());
}

size_t gallopBeyond(std::span<const int32_t> ids, size_t from, int32_t target) {
  const size_t n = ids.size();
  // Repeats gallopTo's first probe so that a direct call also returns `from` when no step is
  // needed.
  if (from >= n || ids[from] >= target) return from;
  // Seeks in a dense list mostly land a few entries on: look there first.
  const size_t nearEnd = std::min(n, from + kLinearProbes);
  for (size_t i = from + 1; i < nearEnd; ++i)
    if (ids[i] >= target) return i;
  if (nearEnd == n) return n;
  // ids[lo] < target throughout; widen until ids[hi] >= target or the end.
  size_t lo = nearEnd - 1;
  size_t step = kLinearProbes;
  size_t hi = lo + step;
  while (hi < n && ids[hi] < target) {
    lo = hi;
    step *= 2;
    hi = lo + step;
  }
  hi = std::min(hi, n);
  return static_cast<size_t>(std::lower_bound(ids.begin() + static_cast<std::ptrdiff_t>(lo) + 1,
                                              ids.begin() + static_cast<std::ptrdiff_t>(hi), target) -
                             ids.begin());
}

std::vector<int32_t> intersectPages(std::span<const int32_t> a, std::span<const int32_t> b) {
  // Intersection is symmetric, so a is made the shorter list.
  if (a.size() > b.size()) std::swap(a, b);
  // For example, sizes 10 and 160 still merge linearly, and from 161 the longer list is galloped.
  if (a.size() * kGallopRatio >= b.size()) return MergeUtils::intersect_sorted(a, b);
  std::vector<int32_t> out;
  out.reserve(a.size());
  size_t j = 0;
  for (const int32_t id : a) {
    j = gallopTo(b, j, id);
    // Once b is exhausted, no later and larger id of a can match.
    if (j == b.size()) break;
    if (b[j] == id) out.push_back(id);
  }
  return out;
}

std::vector<int32_t> subtractPages(std::span<const int32_t> a, std::span<const int32_t> b) {
  // a cannot be swapped here: only b is galloped, so a long a with a short b always merges.
  if (a.size() * kGallopRatio >= b.size()) return MergeUtils::difference_sorted(a, b);
  std::vector<int32_t> out;
  out.reserve(a.size());
  size_t j = 0;
  for (const int32_t id : a) {
    j = gallopTo(b, j, id);
    if (j == b.size() || b[j] != id) out.push_back(id);
  }
  return out;
}

namespace {

struct WeightedList {
  std::span<const int32_t> ids;
  uint64_t weight = 1;
};

// The non-empty lists, each distinct storage once with its multiplicity.
std::vector<WeightedList> groupLists(std::span<const std::span<const int32_t>> lists) {
  std::vector<WeightedList> grouped;
  grouped.reserve(lists.size());
  for (const std::span<const int32_t>& ids : lists)
    if (!ids.empty()) grouped.push_back({ids, 1});
  auto sameStorage = [](const WeightedList& x, const WeightedList& y) {
    return x.ids.data() == y.ids.data() && x.ids.size() == y.ids.size();
  };
  // Ordering by pointer and then size puts spans over the same storage side by side for the single
  // pass below; std::less gives pointers into unrelated arrays a total order.
  std::sort(grouped.begin(), grouped.end(), [](const WeightedList& x, const WeightedList& y) {
    if (x.ids.data() != y.ids.data()) return std::less<const int32_t*>()(x.ids.data(), y.ids.data());
    return x.ids.size() < y.ids.size();
  });
  size_t kept = 0;
  for (size_t i = 0; i < grouped.size(); ++i) {
    // For example, three spans over one term's ids become one list of weight 3.
    if (kept > 0 && sameStorage(grouped[kept - 1], grouped[i])) {
      ++grouped[kept - 1].weight;
    } else {
      grouped[kept++] = grouped[i];
    }
  }
  grouped.resize(kept);
  return grouped;
}

std::vector<int32_t> intersectAll(std::vector<WeightedList>& lists) {
  std::sort(lists.begin(), lists.end(),
            [](const WeightedList& x, const WeightedList& y) { return x.ids.size() < y.ids.size(); });
  // Weights do not matter here, because every list must hold the id. Starting from the smallest
  // list keeps the running result short, and an empty result stops the loop.
  std::vector<int32_t> out(lists[0].ids.begin(), lists[0].ids.end());
  for (size_t i = 1; i < lists.size() && !out.empty(); ++i) out = intersectPages(out, lists[i].ids);
  return out;
}

// Few lists: the smallest head is found by a scan of the heads.
void countByScan(const std::vector<WeightedList>& lists, uint64_t required, std::vector<int32_t>& out) {
  // A fixed array is enough because callers pass at most kScannedLists lists.
  size_t cursors[kScannedLists] = {};
  const size_t k = lists.size();
  while (true) {
    bool any = false;
    int32_t smallest = 0;
    for (size_t i = 0; i < k; ++i) {
      if (cursors[i] == lists[i].ids.size()) continue;
      const int32_t head = lists[i].ids[cursors[i]];
      if (!any || head < smallest) smallest = head;
      any = true;
    }
    if (!any) break;
    uint64_t count = 0;
    // Each list whose head is the smallest id adds its weight and steps past it, so each id is
    // counted once.
    for (size_t i = 0; i < k; ++i) {
      if (cursors[i] < lists[i].ids.size() && lists[i].ids[cursors[i]] == smallest) {
        count += lists[i].weight;
        ++cursors[i];
      }
    }
    if (count >= required) out.push_back(smallest);
  }
}

// Many lists: the heads sit in a min-heap, O(log k) per id.
void countByHeap(const std::vector<WeightedList>& lists, uint64_t required, std::vector<int32_t>& out) {
  using Head = std::pair<int32_t, uint32_t>;  // (id, list)
  std::vector<Head> heap;
  std::vector<size_t> cursors(lists.size(), 0);
  heap.reserve(lists.size());
  // groupLists dropped empty lists, so ids[0] exists for each one.
  for (size_t i = 0; i < lists.size(); ++i) heap.emplace_back(lists[i].ids[0], static_cast<uint32_t>(i));
  // std::greater turns the heap algorithms into a min-heap on (id, list).
  const auto later = std::greater<Head>();
  std::make_heap(heap.begin(), heap.end(), later);
  while (!heap.empty()) {
    const int32_t smallest = heap.front().first;
    uint64_t count = 0;
    while (!heap.empty() && heap.front().first == smallest) {
      const uint32_t list = heap.front().second;
      count += lists[list].weight;
      // pop_heap moves the front to the back. There it is refilled with the list's next id and
      // pushed back, or dropped when the list is done.
      std::pop_heap(heap.begin(), heap.end(), later);
      if (++cursors[list] < lists[list].ids.size()) {
        heap.back().first = lists[list].ids[cursors[list]];
        std::push_heap(heap.begin(), heap.end(), later);
      } else {
        heap.pop_back();
      }
    }
    if (count >= required) out.push_back(smallest);
  }
}

}  // namespace

std::vector<int32_t> pagesInAtLeast(std::span<const std::span<const int32_t>> lists, uint64_t required) {
  std::vector<WeightedList> grouped = groupLists(lists);
  // A required count of 0 becomes 1, so an id must appear in at least one list.
  required = std::max<uint64_t>(required, 1);
  uint64_t total = 0;
  uint64_t lightest = UINT64_MAX;
  uint64_t ids = 0;
  for (const WeightedList& list : grouped) {
    total += list.weight;
    lightest = std::min(lightest, list.weight);
    ids += list.ids.size();
  }
  // For example, required 4 with weights 2 and 1 totals only 3, so no id can qualify.
  if (grouped.empty() || required > total) return {};
  if (grouped.size() == 1) return std::vector<int32_t>(grouped[0].ids.begin(), grouped[0].ids.end());
  // Missing any one list leaves a page short: every list must hold it.
  if (required > total - lightest) return intersectAll(grouped);
  // With two lists, one of them suffices, which is a plain union.
  if (grouped.size() == 2 && required == 1) return MergeUtils::union_sorted(grouped[0].ids, grouped[1].ids);
  std::vector<int32_t> out;
  out.reserve(ids / required);
  if (grouped.size() <= kScannedLists) {
    countByScan(grouped, required, out);
  } else {
    countByHeap(grouped, required, out);
  }
  return out;
}

}  // namespace velq
