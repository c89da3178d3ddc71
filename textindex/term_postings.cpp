#include "textindex/term_postings.h"

#include "textindex/newpfd.h"
#include "textindex/page_set.h"

namespace velq {

namespace {

// A column's ids come in runs: each compressed block, then the plain ids
// (a sealed column has only one kind; a column being written only plain ids).
size_t runCount(const PostingColumn& column) { return column.blocks.size() + (column.ids.empty() ? 0 : 1); }

int64_t lastIdOfRun(const PostingColumn& column, size_t run) {
  if (run < column.blocks.size()) return column.blocks[run].lastId;
  return column.ids.back();
}

// Pages in a run, as the block claims (a damaged block's ids are skipped but
// its pages still count, so later page indexes stay aligned).
uint64_t pagesOfRun(const PostingColumn& column, size_t run) {
  if (run < column.blocks.size()) {
    const std::vector<uint8_t>& bytes = column.blocks[run].bytes;
    return bytes.empty() ? 0 : bytes[0];
  }
  return column.ids.size();
}

int64_t lastIdOf(const PostingColumn& column) { return lastIdOfRun(column, runCount(column) - 1); }

// Appends the column's ids to out; false, with out unchanged, when a block is
// damaged.
bool appendIds(const PostingColumn& column, std::vector<int32_t>& out) {
  const size_t before = out.size();
  uint32_t previous = 0;
  for (const Compression::CompressedBlock& block : column.blocks) {
    if (!NewPFD::decodeBlock(block, previous, out)) {
      out.resize(before);
      return false;
    }
    previous = block.lastId;
  }
  out.insert(out.end(), column.ids.begin(), column.ids.end());
  return true;
}

}  // namespace

void TermPostings::clear() {
  columns_.clear();
  firstIndex_.clear();
  ids_.clear();
  pageCount_ = 0;
  decoded_ = false;
}

void TermPostings::addColumn(const PostingColumn& column) {
  const uint64_t pages = column.pageCount();
  if (pages == 0 || runCount(column) == 0) return;
  columns_.push_back(&column);
  firstIndex_.push_back(pageCount_);
  pageCount_ += pages;
}

std::span<const int32_t> TermPostings::pageIds() {
  if (decoded_) return ids_;
  decoded_ = true;
  ids_.clear();
  ids_.reserve(pageCount_);
  size_t kept = 0;
  for (const PostingColumn* column : columns_) {
    const uint64_t first = ids_.size();
    if (!appendIds(*column, ids_)) continue;  // left out whole, as a merged list would
    columns_[kept] = column;
    firstIndex_[kept] = first;
    ++kept;
  }
  columns_.resize(kept);
  firstIndex_.resize(kept);
  pageCount_ = ids_.size();
  return ids_;
}

TermCursor::TermCursor(const TermPostings& postings) { reset(postings); }

void TermCursor::reset(const TermPostings& postings) {
  postings_ = &postings;
  decodedIds_ = postings.decodedPageIds();
  c_ = 0;
  enterColumn();
}

void TermCursor::setRun(std::span<const int32_t> ids) {
  runIds_ = ids;
  runLast_ = ids.empty() ? -1 : ids.back();
  offset_ = 0;
}

void TermCursor::enterColumn() {
  const std::span<const PostingColumn* const> columns = postings_->columns();
  column_ = c_ < columns.size() ? columns[c_] : nullptr;
  run_ = 0;
  runFirst_ = 0;
  setRun({});
  if (column_ == nullptr) {
    columnLast_ = -1;
  } else if (postings_->hasPageIds()) {
    // The column's slice of the decoded ids is its one run.
    const uint64_t first = postings_->firstIndex(c_);
    const uint64_t end = c_ + 1 < columns.size() ? postings_->firstIndex(c_ + 1) : decodedIds_.size();
    setRun(decodedIds_.subspan(first, end - first));
    columnLast_ = runLast_;
  } else {
    columnLast_ = lastIdOf(*column_);
  }
}

void TermCursor::loadRun() {
  if (run_ >= column_->blocks.size()) {
    setRun(column_->ids);
    return;
  }
  const uint32_t previous = run_ == 0 ? 0 : column_->blocks[run_ - 1].lastId;
  const size_t count = NewPFD::decodeBlockInto(column_->blocks[run_], previous, blockIds_);
  setRun(std::span<const int32_t>(blockIds_.data(), count));
}

void TermCursor::skipRunsBelow(int64_t target) {
  // Last ids ascend from run to run: widen the step, then halve it back.
  const PostingColumn& column = *column_;
  const size_t runs = runCount(column);
  size_t lo = run_;  // lastIdOfRun(lo) < target
  size_t step = 1;
  while (lo + step < runs && lastIdOfRun(column, lo + step) < target) {
    lo += step;
    step *= 2;
  }
  for (step /= 2; step > 0; step /= 2)
    if (lo + step < runs && lastIdOfRun(column, lo + step) < target) lo += step;
  for (size_t r = run_; r <= lo; ++r) runFirst_ += pagesOfRun(column, r);
  run_ = lo + 1;
  setRun({});
}

bool TermCursor::seekFurther(int32_t target) {
  while (column_ != nullptr) {
    if (columnLast_ < target) {
      ++c_;
      enterColumn();
      continue;
    }
    if (decodedIds_.empty()) {
      // Undecoded: the run whose last id reaches target, loaded.
      if (lastIdOfRun(*column_, run_) < target) skipRunsBelow(target);
      if (runIds_.empty()) loadRun();
    }
    offset_ = gallopTo(runIds_, offset_, target);
    if (offset_ < runIds_.size()) {
      page_ = runFirst_ + offset_;
      return runIds_[offset_] == target;
    }
    // Only a damaged block ends below its last id: go on after it.
    runFirst_ += pagesOfRun(*column_, run_);
    ++run_;
    setRun({});
    if (run_ == runCount(*column_)) {
      ++c_;
      enterColumn();
    }
  }
  return false;
}

}  // namespace velq
