#pragma once
// TermPostings: one term's postings across the segments of one search's
// view, read in place from the segments' columns; and TermCursor, which
// walks them page by page.
//
// A search needs a term's pages in two ways. As a set (a single-term query,
// an OR, a filter), it decodes every block once: pageIds(). As a test of
// candidates (the other terms of an AND, scoring), it seeks the term's pages
// in ascending order and decodes only the compressed blocks that can hold a
// sought page, recognised by their last ids without decoding; the term
// frequencies and positions of a found page are read from its column. That
// keeps the cost of a frequent term in an AND close to the number of
// candidates instead of the length of its list.
//
// The page count (a term's document frequency) is known without decoding.
//
// Damaged blocks: loads check every block, so a block fails to decode only
// when a column was built wrongly in memory. pageIds() then leaves out the
// whole column, as a merged PostingsList does; a cursor skips the block.
//
// Lifetime: the columns are not owned. A TermPostings is valid while the view
// that holds its segments lives; a cursor while its TermPostings does and is
// not cleared or given new columns.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "textindex/newpfd.h"
#include "textindex/page_set.h"
#include "textindex/posting_column.h"

namespace velq {

class TermPostings {
 public:
  // Forgets the columns and the decoded ids; keeps the storage for reuse.
  void clear();

  // Appends one segment's column; a column without pages is ignored.
  // REQUIRES: its page ids are above those of the columns before it.
  void addColumn(const PostingColumn& column);

  // Number of pages holding the term.
  uint64_t pageCount() const { return pageCount_; }

  // Every page id, ascending. Decodes the columns on the first call.
  std::span<const int32_t> pageIds();
  bool hasPageIds() const { return decoded_; }
  // What pageIds() returned; empty before its first call.
  std::span<const int32_t> decodedPageIds() const { return ids_; }

  std::span<const PostingColumn* const> columns() const { return columns_; }
  // The position in pageIds() of the first page of columns()[c].
  uint64_t firstIndex(size_t c) const { return firstIndex_[c]; }

 private:
  std::vector<const PostingColumn*> columns_;
  std::vector<uint64_t> firstIndex_;  // one per column
  std::vector<int32_t> ids_;
  uint64_t pageCount_ = 0;
  bool decoded_ = false;
};

// Seeks a term's pages in ascending order, one run of ids at a time: a
// column's slice of the decoded ids when the postings have them, else one
// compressed block (decoded when first reached) or a column's plain ids.
class TermCursor {
 public:
  TermCursor() = default;
  // REQUIRES: postings stay unchanged while the cursor is used.
  explicit TermCursor(const TermPostings& postings);
  void reset(const TermPostings& postings);

  // Moves to the first page not below target; true when that page is target.
  // REQUIRES: targets never decrease between calls (until reset).
  bool seek(int32_t target) {
    // Most seeks of a dense walk land in the run at hand.
    if (target > runLast_) return seekFurther(target);
    offset_ = gallopTo(runIds_, offset_, target);
    page_ = runFirst_ + offset_;
    return runIds_[offset_] == target;
  }

  // Of the page the last successful seek found: its column, its index
  // there, its term frequency and its positions.
  const PostingColumn& column() const { return *column_; }
  uint64_t pageInColumn() const { return page_; }
  uint16_t termFrequency() const { return column_->termFrequencies[page_]; }
  void decodePositions(std::vector<int32_t>& out) const { column_->decodePositions(page_, out); }

 private:
  // seek when target lies past the current run (or no run is loaded).
  bool seekFurther(int32_t target);
  // Makes columns()[c_] current (null past the last column).
  void enterColumn();
  // Moves run_ to the first run whose last id is not below target.
  // REQUIRES: the current run's last id is below target, the column's is not.
  void skipRunsBelow(int64_t target);
  // Decodes the current run (a block) or points at it (plain ids).
  void loadRun();
  void setRun(std::span<const int32_t> ids);

  const TermPostings* postings_ = nullptr;
  std::span<const int32_t> decodedIds_;  // the postings' ids, when decoded

  size_t c_ = 0;                            // current column
  const PostingColumn* column_ = nullptr;  // columns()[c_]
  int64_t columnLast_ = -1;                // its last page id
  uint64_t page_ = 0;                      // the found page's index in column_
  // The current run of column_ (its index when undecoded), its ids once
  // loaded, their last (-1 while none is loaded: seek then goes further),
  // the column page index of its first id, and the position in it.
  size_t run_ = 0;
  std::span<const int32_t> runIds_;
  int64_t runLast_ = -1;
  uint64_t runFirst_ = 0;
  size_t offset_ = 0;
  std::array<int32_t, NewPFD::kBlockSize> blockIds_;
};

}  // namespace velq
