#pragma once
// PostingStreams: the writable segment's newest postings, one byte stream per
// term, kept in a shared arena until a seal or a reader turns them into
// PostingColumns.
//
// Why not append to the columns directly: a column spreads one page over four
// vectors (ids, offsets, frequencies, position bytes), so every append touches
// four cache lines far apart, and the vectors grow by reallocation and are
// freed term by term at each seal. Here a page of a term is one contiguous
// record at the end of the term's current slice: one line written per
// append, nothing freed but whole arena blocks, and each column is built once,
// at its exact size.
//
// A stream is a chain of slices carved from arena blocks; slices grow with
// the stream (small for the many terms seen once). A slice is
//   next slice (pointer) | used bytes (uint32) | capacity (uint32) | records
// where the tail slice's used bytes are kept in the term's state until the
// slice is full.
// and a record, never split across slices, is
//   vbyte page id - previous record's page id (0 for the stream's first)
//   vbyte number of positions n
//   vbyte length of the position bytes
//   the positions as a column stores them: the first as it is, each later
//   one as the difference to the one before.
//
// Every term keeps its state (its last page id and the position bytes its
// column already holds) from its first append until clear(), also after
// takeInto() emptied its stream, so that accepts() needs no column lookup.
//
// Thread safety: none; the writable segment's owner serialises every call.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "textindex/load_early.h"
#include "textindex/posting_column.h"

namespace velq {

class PostingStreams {
 public:
  PostingStreams() = default;
  PostingStreams(const PostingStreams&) = delete;
  PostingStreams& operator=(const PostingStreams&) = delete;
  PostingStreams(PostingStreams&&) = default;
  PostingStreams& operator=(PostingStreams&&) = default;

  // Whether termId has a state; begin() creates one.
  bool known(uint32_t termId) const {
    return termId < stateOf_.size() && stateOf_[termId] != kNone;
  }
  // Creates termId's state for a term whose column (null: none) holds what
  // came before. REQUIRES: !known(termId).
  void begin(uint32_t termId, const PostingColumn* column);
  // Takes the term's limits from its column again after the column was
  // changed directly. REQUIRES: known(termId), nothing waiting for the term.
  void noteColumn(uint32_t termId, const PostingColumn& column);

  // Appends one page of the term when that keeps the result exactly what
  // PostingColumn::appendPage would make of it: the page is above every page
  // of the term and the column stays clear of its 4 GiB position-byte limit.
  // Returns false, changing nothing, for any other page: it goes to the
  // column itself, after takeInto. REQUIRES: known(termId), positions
  // non-empty, non-negative and ascending.
  bool tryAppend(uint32_t termId, int32_t pageId, std::span<const int32_t> positions);

  // Starts loading what an append of termId reads: stage 0 its state's
  // index, 1 its state, 2 where its record goes. Each stage reads what the
  // one before loaded; callers run them some appends apart.
  void prefetch(uint32_t termId, int stage) const {
    if (termId >= stateOf_.size()) return;
    if (stage == 0) {
      loadEarly(&stateOf_[termId]);
      return;
    }
    const uint32_t index = stateOf_[termId];
    if (index == kNone) return;
    if (stage == 1) {
      loadEarly(&states_[index]);
      return;
    }
    const State& state = states_[index];
    if (state.tail != nullptr) loadEarly(state.tail + kSliceHeader + state.tailUsed);
  }

  // Whether any term has pages waiting.
  bool empty() const { return pending_ == 0; }
  // Whether termId has pages waiting.
  bool waiting(uint32_t termId) const { return known(termId) && states_[stateOf_[termId]].pages != 0; }

  // Appends termId's waiting pages to column as appendPage would, page by
  // page, and empties its stream (the state stays). REQUIRES: column is the
  // one begin() was given, or a fresh one when it was null, plain.
  void takeInto(uint32_t termId, PostingColumn& column);
  // The same, leaving the stream as it is: for a seal that builds its
  // columns one at a time as it writes them, and needs them again if the
  // write fails.
  void copyInto(uint32_t termId, PostingColumn& column) const;

  // Calls take(termId) for every term with waiting pages, in the order of
  // their first append; take is expected to call takeInto.
  template <class Take>
  void forEachPending(Take&& take) {
    for (const State& state : states_)
      if (state.pages != 0) take(state.termId);
  }
  // The same in ascending term id, for a caller that builds every column
  // at once: the columns are then allocated in the order in which the
  // segment's writer and its readers walk them.
  template <class Take>
  void forEachPendingInTermOrder(Take&& take) {
    std::vector<uint64_t>& order = orderScratch_;
    order.clear();
    for (uint32_t index = 0; index < states_.size(); ++index)
      if (states_[index].pages != 0) order.push_back(uint64_t{states_[index].termId} << 32 | index);
    std::sort(order.begin(), order.end());
    // Each take reads a state, then its first slice: loaded that far ahead.
    constexpr size_t kStateAhead = 16;
    constexpr size_t kHeadAhead = 8;
    for (size_t i = 0; i < order.size(); ++i) {
      if (i + kStateAhead < order.size()) loadEarly(&states_[order[i + kStateAhead] & 0xFFFFFFFF]);
      if (i + kHeadAhead < order.size()) loadEarly(states_[order[i + kHeadAhead] & 0xFFFFFFFF].head);
      take(static_cast<uint32_t>(order[i] >> 32));
    }
  }
  // Terms with waiting pages, ascending.
  std::vector<uint32_t> waitingTermsInOrder() const;
  // Terms with a state.
  size_t termCount() const { return states_.size(); }

  // Forgets every state and stream, and keeps some arena blocks for the next
  // pages. Columns changed by other means than takeInto need this (a state
  // would keep stale limits).
  void clear();

 private:
  static constexpr uint32_t kNone = UINT32_MAX;
  static constexpr uint64_t kSliceHeader = 16;

  // One cache line each: an append reads and writes most of its term's
  // state, which at 56 bytes packed would straddle two lines three times in
  // four, and the states of a page's terms are far apart.
  struct alignas(64) State {
    uint32_t termId = 0;
    uint32_t pages = 0;          // records waiting
    int32_t lastPageId = 0;      // valid when hasLast
    int32_t firstPageId = 0;     // of the waiting records
    // Position bytes already in the column and waiting here; their sum
    // never passes the column's 4 GiB limit (accepts), so each fits.
    uint32_t columnBytes = 0;
    uint32_t streamBytes = 0;
    uint8_t sliceLevel = 0;      // size class of the next slice
    bool hasLast = false;        // a page of the term is held (stream or column)
    uint8_t* head = nullptr;     // first slice of the waiting records
    uint8_t* tail = nullptr;     // slice being filled
    // The tail's record bytes and room, kept here rather than in its header
    // so that an append reads one place before it writes.
    uint32_t tailUsed = 0;
    uint32_t tailCapacity = 0;
  };

  // A slice with room for at least minimumData record bytes, its size class
  // taken from level (which moves up).
  uint8_t* newSlice(uint64_t minimumData, uint8_t& level);
  // bytes (a multiple of 8) from the arena, 8-aligned.
  uint8_t* allocate(uint64_t bytes);

  std::vector<uint32_t> stateOf_;  // term id -> index in states_, kNone
  std::vector<State> states_;
  std::vector<uint64_t> orderScratch_;  // forEachPendingInTermOrder's, kept
  std::vector<uint8_t> positionScratch_;  // tryAppend's encoded positions, kept
  uint64_t pending_ = 0;           // records waiting, over every term

  // Arena: blocks_[0 .. used_) are in use, the last of them being filled
  // from blockUsed_; blocks past used_ wait for reuse.
  std::vector<std::unique_ptr<uint8_t[]>> blocks_;
  size_t used_ = 0;
  uint64_t blockUsed_ = 0;
  // Slices too large to share a block, freed by clear().
  std::vector<std::unique_ptr<uint8_t[]>> large_;
};

}  // namespace velq
