#pragma once
// PageSet: an ascending, repeat-free set of page ids as the query tree passes
// it from node to node, and the set operations the tree and the searcher
// combine such sets with.
//
// A set either borrows its ids (from a term's decoded ids held by the
// searcher for the search, or from the searcher's universe) or owns them. Borrowing
// is what lets a single-term query reach scoring without one copy of its
// posting list. REQUIRES: borrowed storage outlives the set; the searcher
// keeps both alive until the next search starts.
//
// The operations read spans and write one fresh vector each; none of them
// allocates per element. REQUIRES: every input ascending without repeats.

#include <cstdint>
#include <span>
#include <vector>

namespace velq {

class PageSet {
 public:
  PageSet() = default;
  PageSet(PageSet&&) noexcept = default;
  PageSet& operator=(PageSet&&) noexcept = default;
  PageSet(const PageSet&) = delete;
  PageSet& operator=(const PageSet&) = delete;

  static PageSet borrow(std::span<const int32_t> ids);
  static PageSet own(std::vector<int32_t> ids);

  std::span<const int32_t> ids() const { return view_; }
  size_t size() const { return view_.size(); }
  bool empty() const { return view_.empty(); }

  // The ids as a vector: the owned storage moved out, or a copy of borrowed ids.
  std::vector<int32_t> toVector() &&;

 private:
  // Moving a vector keeps its buffer, so view_ stays valid across moves.
  std::vector<int32_t> owned_;
  std::span<const int32_t> view_;
};

// gallopTo past its first probe.
size_t gallopBeyond(std::span<const int32_t> ids, size_t from, int32_t target);

// The first index at or after `from` whose id is not below target (ids.size()
// when there is none). Probes forward in doubling steps, so a run of seeks
// with ascending targets costs O(log gap) each.
inline size_t gallopTo(std::span<const int32_t> ids, size_t from, int32_t target) {
  if (from >= ids.size() || ids[from] >= target) return from;
  return gallopBeyond(ids, from, target);
}

// MergeUtils::intersect_sorted and difference_sorted, except that when one
// list is far longer than the other the long one is sought instead of
// walked. (Unions walk both lists anyway: MergeUtils::union_sorted.)
std::vector<int32_t> intersectPages(std::span<const int32_t> a, std::span<const int32_t> b);
// The ids of a that are not in b.
std::vector<int32_t> subtractPages(std::span<const int32_t> a, std::span<const int32_t> b);

// The ids found in at least `required` of the lists (0 counts as 1). A list
// given several times counts as often as it is given; lists are recognised
// as the same by their storage, so repeated terms cost one walk.
std::vector<int32_t> pagesInAtLeast(std::span<const std::span<const int32_t>> lists, uint64_t required);

}  // namespace velq
