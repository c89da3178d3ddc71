#pragma once
// NewPFD: the block codec for the ascending page ids of a sealed posting column.
//
// A column's ids are cut into blocks of at most 128. Each block stores the
// gaps between successive ids (the first gap taken from the previous block's
// last id, or from 0 for a column's first block) at one bit width b; gaps that
// do not fit in b bits are exceptions, stored whole after the packed area.
//
// Block layout (n ids, width b):
//
//   bytes            content
//   1                n, 1..128
//   1                b, one of kBitWidths
//   ceil(n/8)        exception bitmap: bit (k mod 8) of byte k/8 set when slot k
//                    is an exception (least significant bit first)
//   ceil(n*b/8)      the n gaps at b bits each, gap k at bits k*b .. k*b+b-1
//                    counting from the least significant bit of the first byte,
//                    little-endian across bytes; exception slots hold 0
//   4 per exception  the full gaps of the exception slots, in slot order,
//                    uint32 little-endian
//
// A block is well formed when n is 1..128, b is in kBitWidths, its byte count
// is exactly 2 + ceil(n/8) + ceil(n*b/8) + 4 * (exception bits set among the
// first n slots), every decoded id fits in int32, and the last decoded id
// equals the block's recorded last id. Bitmap bits beyond slot n - 1 are
// ignored.
//
// Three ways to decode, for three kinds of caller:
//   * bool decodeBlock(block, previousId, out) appends the ids and returns
//     false on a malformed block, leaving out untouched. Loaders use it (or
//     validateBlocks) once per column, so that later decoding cannot fail.
//   * decodeBlockInto(block, previousId, out) writes into a caller's buffer
//     of kBlockSize and returns the count, 0 on a malformed block (searches
//     seeking block by block).
//   * std::vector<int32_t> decodeBlock(block, previousId) returns the ids and
//     throws NewPFD::BlockError (a std::runtime_error) on a malformed block.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

#include "textindex/vbyte.h"

namespace NewPFD {

// Candidate bit widths, in the order the encoder tries them: on equal cost the
// width met first wins.
inline constexpr std::array<uint8_t, 7> kBitWidths = {0, 4, 8, 12, 16, 20, 24};
// Ids per block; the last block of a column holds the rest.
inline constexpr size_t kBlockSize = 128;

class BlockError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Size in bytes of a block holding these gaps at bitWidth:
// ceil(m*b/8) + ceil(m/8) + 4*e + 2, e being the gaps above 2^b - 1
// (for b = 0: the gaps above 0).
uint64_t blockCost(std::span<const uint32_t> gaps, uint8_t bitWidth);

// The width of kBitWidths with the smallest blockCost; the smaller on a tie.
uint8_t chooseBitWidth(std::span<const uint32_t> gaps);

// Encodes 1..128 ids. REQUIRES: ids non-decreasing, ids[0] >= previousId
// (gaps are taken as uint32 differences).
Compression::CompressedBlock encodeBlock(std::span<const int32_t> ids, uint32_t previousId);

// Appends the block's ids to out. Returns false on a malformed block (see the
// header comment), with out unchanged.
bool decodeBlock(const Compression::CompressedBlock& block, uint32_t previousId,
                 std::vector<int32_t>& out);

// Writes the block's ids to out and returns how many; 0 for a malformed
// block (out's contents are then unspecified). No allocation: for callers
// that decode block by block into one buffer.
size_t decodeBlockInto(const Compression::CompressedBlock& block, uint32_t previousId,
                       std::span<int32_t, kBlockSize> out);

// decodeBlockInto for a block's bytes and recorded last id read in place
// (a stored column's bytes, without making a CompressedBlock first).
size_t decodeBlockBytes(std::span<const uint8_t> bytes, uint32_t lastId, uint32_t previousId,
                        std::span<int32_t, kBlockSize> out);

// The block's ids; throws BlockError on a malformed block.
std::vector<int32_t> decodeBlock(const Compression::CompressedBlock& block, uint32_t previousId);

// Appends the ids of a column's blocks, decoded in order (the first with
// previous id 0, each later one with the previous block's last id). Returns
// false at the first malformed block, with out unchanged.
bool decodeBlocks(const std::vector<Compression::CompressedBlock>& blocks,
                  std::vector<int32_t>& out);

// Total number of ids the blocks claim (the first byte of each), without
// decoding; 0 for a block with no bytes.
uint64_t countIds(const std::vector<Compression::CompressedBlock>& blocks);

}  // namespace NewPFD
