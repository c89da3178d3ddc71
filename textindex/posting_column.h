#pragma once
// PostingColumn: the postings of one term id in one segment.
//
// For n pages the column holds n page ids (plain in `ids`, or NewPFD-encoded
// in `blocks` once sealed), n term frequencies, n + 1 byte offsets and the
// position bytes. The positions of the i-th page are the variable-byte values
// in positionBytes[offsets[i] .. offsets[i+1]): the first token position as it
// is, each later one as the difference to the one before.
//
// Invariants of a well-formed column (isConsistent() checks all of them):
//   * page ids strictly ascending, non-negative; their count (plain ids plus
//     the ids of the blocks) equals termFrequencies.size();
//   * offsets is empty when there is no page, else holds pages + 1 values,
//     offsets[0] == 0, non-decreasing, offsets.back() == positionBytes.size();
//   * lastPositions is empty or holds one value per page.
//
// The positions block (writePositions / readPositions), as stored in the
// segment's "inverted_index" file after the term's page ids:
//   uint32       page count n (0 when the column has no offsets)
//   byte vector  n + 1 offsets as variable-byte differences (the first is 0)
//   byte vector  n term frequencies, each as the variable-byte value tf - 1
//   byte vector  the position bytes
// (a byte vector is a uint32 count followed by the bytes).
//
// Thread safety: a column is plain data. A writable column is changed only
// under its index's writer lock; a sealed column is never changed after its
// segment is published and may be read by any number of threads.

#include <cstdint>
#include <istream>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "textindex/vbyte.h"

class PostingColumn {
 public:
  static constexpr uint16_t kMaxTermFrequency = 65535;

  bool compressed = false;
  std::vector<Compression::CompressedBlock> blocks;  // empty unless compressed
  std::vector<int32_t> ids;                          // emptied when compressed
  std::vector<uint32_t> offsets;
  std::vector<uint8_t> positionBytes;
  // Last position added per page; only the last entry is read. Used while the
  // column is written to; dropped by sealShrink, absent after a load.
  std::vector<int32_t> lastPositions;
  std::vector<uint16_t> termFrequencies;  // saturating at kMaxTermFrequency

  // Appends one occurrence of the term. REQUIRES: pages arrive in ascending
  // id order and, within a page, non-negative positions in ascending order.
  // A compressed column is made plain first; a column without last positions
  // (loaded or sliced) recovers them from its position bytes. An occurrence
  // that would take the position bytes past 4 GiB (the reach of a uint32
  // offset) is dropped.
  void addPosition(int32_t pageId, int32_t position);

  // Appends every occurrence of the term on one page at once; the column
  // ends up exactly as after addPosition(pageId, p) for each p in order,
  // except that a column without last positions gets none for a new page
  // (the indexer adds each page whole, so they would go unread).
  // REQUIRES: positions non-negative and ascending.
  void appendPage(int32_t pageId, std::span<const int32_t> positions);
  // Starts loading the ends of the vectors that appendPage writes to.
  void prefetchEnds() const {
    if (ids.empty() || offsets.empty() || positionBytes.empty() || termFrequencies.empty()) return;
    __builtin_prefetch(&ids.back(), 1);
    __builtin_prefetch(&offsets.back(), 1);
    __builtin_prefetch(&positionBytes.back(), 1);
    __builtin_prefetch(&termFrequencies.back(), 1);
  }

  // Drops lastPositions and releases the spare capacity of every vector,
  // the blocks' byte vectors included. Never fails: on an allocation failure
  // the column keeps its capacity.
  void sealShrink();

  // Encodes the page ids as NewPFD blocks of 128 when that costs at most 70 %
  // of 4 bytes per id (block bytes + 4 for each block's last id), and then
  // sealShrinks. Returns whether the column is now compressed. A column
  // without pages, or already compressed, is only shrunk; a column whose ids
  // are not strictly ascending and non-negative stays plain.
  bool encodeForSealing();

  // Decodes the blocks and puts their ids before any plain ids; the column is
  // then plain. Returns false, leaving the column unchanged, when a block is
  // malformed.
  bool toPlain();

  // Appends the column's page ids in order (decoded blocks, then plain ids).
  // Returns false, with out unchanged, when a block is malformed.
  bool appendPageIds(std::vector<int32_t>& out) const;

  // Number of pages (one term frequency per page).
  uint64_t pageCount() const { return termFrequencies.size(); }

  // Sets out to the token positions of the page-th page (0-based). Leaves out
  // empty for a page outside the column or offsets outside the position
  // bytes; never reads outside positionBytes[offsets[page] .. offsets[page+1]).
  // Decoding stops at a malformed value or at a position beyond int32 range
  // (damaged bytes), keeping the positions before it. REQUIRES: positions
  // were added in ascending order and are non-negative.
  void decodePositions(uint64_t page, std::vector<int32_t>& out) const;

  // Appends other's pages after this column's: ids (decoded when other is
  // compressed), term frequencies, position bytes and offsets rebased onto
  // this column's position bytes. This column becomes plain first when it is
  // compressed. Returns false, leaving this column unchanged, when other's
  // first page id is not above this column's last one, a block is malformed,
  // other's offsets do not fit its position bytes, or the result would pass
  // 4 GiB of position bytes.
  bool appendColumn(const PostingColumn& other);

  // Checks every invariant listed at the top of this file, decoding the
  // blocks. A loader calls it once per column after reading it and drops the
  // column (or the segment) when it fails. O(pages).
  bool isConsistent() const;

  // Copies the pages with ids in lo..hi into out (reset first): their ids,
  // term frequencies, position bytes, and offsets rebased to start at 0.
  // Returns the number of pages copied. A compressed column is decoded first.
  uint64_t sliceRange(int32_t lo, int32_t hi, PostingColumn& out) const;

  // Writes the positions block. Stream errors show in the stream's state.
  void writePositions(std::ostream& out) const;
  // Appends the same bytes to out; false, with out unspecified, when the
  // position bytes are too many for a uint32 count.
  bool encodePositionsBlock(std::string& out) const;

  // Reads one positions block and appends it to column: the offsets rebased
  // on the column's current position-byte length (the first one skipped when
  // the column already has offsets), the position bytes, and min(value + 1,
  // 65535) as each page's term frequency; lastPositions is dropped. The page
  // ids are not part of the block: the caller appends them before or after.
  //
  // Returns false, leaving the column unchanged, when the block cannot be read
  // whole or is malformed: a count larger than its bytes allow, offsets or
  // frequencies that do not decode to exactly n + 1 and n values, offsets that
  // do not start at 0 or do not end at the position-byte count, a column whose
  // own last offset is not its position-byte count, or a column that would
  // pass 4 GiB of position bytes. Never throws on bad
  // data. The checked form also bounds every length by `left` (see
  // binary_io.h) and decreases it by what was consumed.
  static bool readPositions(std::istream& in, PostingColumn& column);
  static bool readPositions(std::istream& in, PostingColumn& column, uint64_t& left);

 private:
  int32_t lastPositionOfLastPage() const;
};
