#include "textindex/posting_streams.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "textindex/vbyte.h"

namespace velq {
namespace {

constexpr uint64_t kMaxPositionBytes = std::numeric_limits<uint32_t>::max();

// Standard arena block; a slice larger than a quarter of one gets its own.
constexpr uint64_t kBlockBytes = uint64_t{1} << 20;
// Blocks clear() keeps for the next pages: enough for a realtime seal's
// worth of small pages without giving a large writable segment's memory
// back only to ask for it again at once.
constexpr size_t kKeptBlocks = 8;
// Slice sizes, header included: 32 bytes << level, up to 16 KiB. Most terms
// of a segment hold one or two pages and never leave the first.
constexpr uint8_t kTopSliceLevel = 9;

struct SliceHeader {
  uint8_t* next;
  uint32_t used;
  uint32_t capacity;
};
static_assert(sizeof(SliceHeader) == 16);  // PostingStreams::kSliceHeader

SliceHeader& header(uint8_t* slice) { return *std::launder(reinterpret_cast<SliceHeader*>(slice)); }
uint8_t* records(uint8_t* slice) { return slice + sizeof(SliceHeader); }

// Our own bytes: every value was written whole by append.
inline uint32_t readVB(const uint8_t*& p) {
  uint32_t value = 0;
  for (int shift = 0;; shift += 7) {
    const uint8_t byte = *p++;
    value |= static_cast<uint32_t>(byte & 0x7F) << shift;
    if (byte < 0x80) return value;
  }
}

uint64_t roundUp8(uint64_t bytes) { return (bytes + 7) & ~uint64_t{7}; }

// Makes room for extra more values; a vector that already holds values grows
// at least twofold, so that a column taken into again and again (reads of the
// writable segment between pages) is not copied whole each time.
template <class T>
void reserveMore(std::vector<T>& values, uint64_t extra) {
  const uint64_t wanted = values.size() + extra;
  if (wanted <= values.capacity()) return;
  values.reserve(values.empty() ? wanted : std::max<uint64_t>(wanted, 2 * values.capacity()));
}

}  // namespace

void PostingStreams::begin(uint32_t termId, const PostingColumn* column) {
  if (termId >= stateOf_.size()) {
    // Grown for the dictionary's newest ids in steps, not one id at a time.
    stateOf_.resize(std::max<size_t>(size_t{termId} + 1, stateOf_.size() + stateOf_.size() / 2), kNone);
  }
  stateOf_[termId] = static_cast<uint32_t>(states_.size());
  State& state = states_.emplace_back();
  state.termId = termId;
  if (column != nullptr) noteColumn(termId, *column);
}

void PostingStreams::noteColumn(uint32_t termId, const PostingColumn& column) {
  State& state = states_[stateOf_[termId]];
  state.columnBytes = static_cast<uint32_t>(std::min<uint64_t>(column.positionBytes.size(), kMaxPositionBytes));
  if (column.compressed || !column.blocks.empty()) {
    // Never the writable segment's own; appendPage decides for such a column.
    state.hasLast = true;
    state.lastPageId = std::numeric_limits<int32_t>::max();
  } else {
    state.hasLast = !column.ids.empty();
    state.lastPageId = state.hasLast ? column.ids.back() : 0;
  }
}

bool PostingStreams::tryAppend(uint32_t termId, int32_t pageId, std::span<const int32_t> positions) {
  State& state = states_[stateOf_[termId]];
  if (state.hasLast && pageId <= state.lastPageId) return false;
  // The slack keeps a record's three counts inside its slice's 32-bit
  // capacity too; a page that close to the limit is left to the column.
  constexpr uint64_t kRecordSlack = 64;
  if (uint64_t{state.columnBytes} + state.streamBytes + kMaxVBBytes * uint64_t{positions.size()} +
          kRecordSlack >
      kMaxPositionBytes)
    return false;

  const uint32_t delta =
      state.pages == 0 ? 0 : static_cast<uint32_t>(pageId) - static_cast<uint32_t>(state.lastPageId);
  // The positions are encoded once, here, and copied behind the record's
  // counts, which need their length first.
  if (positionScratch_.size() < kMaxVBBytes * positions.size())
    positionScratch_.resize(kMaxVBBytes * positions.size());
  uint8_t* encoded = positionScratch_.data();
  uint32_t previous = 0;
  for (int32_t position : positions) {
    encoded = encodeVBInto(static_cast<uint32_t>(position) - previous, encoded);
    previous = static_cast<uint32_t>(position);
  }
  const auto positionBytes = static_cast<uint64_t>(encoded - positionScratch_.data());
  // Bounded by the check above, both fit 32 bits.
  const auto count = static_cast<uint32_t>(positions.size());
  const auto length = static_cast<uint32_t>(positionBytes);
  const uint64_t need =
      encodedVBLength(delta) + encodedVBLength(count) + encodedVBLength(length) + positionBytes;

  if (state.tail == nullptr || state.tailCapacity - state.tailUsed < need) {
    uint8_t* slice = newSlice(need, state.sliceLevel);
    if (state.tail == nullptr) {
      state.head = slice;
    } else {
      header(state.tail).next = slice;
      header(state.tail).used = state.tailUsed;
    }
    state.tail = slice;
    state.tailUsed = 0;
    state.tailCapacity = header(slice).capacity;
  }
  uint8_t* out = records(state.tail) + state.tailUsed;
  out = encodeVBInto(delta, out);
  out = encodeVBInto(count, out);
  out = encodeVBInto(length, out);
  // A few bytes as a rule: a loop, not a call.
  for (uint64_t i = 0; i < positionBytes; ++i) out[i] = positionScratch_[i];
  state.tailUsed += static_cast<uint32_t>(need);

  if (state.pages == 0) state.firstPageId = pageId;
  ++state.pages;
  ++pending_;
  state.hasLast = true;
  state.lastPageId = pageId;
  state.streamBytes += length;
  return true;
}

void PostingStreams::takeInto(uint32_t termId, PostingColumn& column) {
  State& state = states_[stateOf_[termId]];
  if (state.pages == 0) return;
  copyInto(termId, column);
  pending_ -= state.pages;
  state.pages = 0;
  state.columnBytes += state.streamBytes;
  state.streamBytes = 0;
  state.head = nullptr;
  state.tail = nullptr;
  state.tailUsed = 0;
  state.tailCapacity = 0;
}

void PostingStreams::copyInto(uint32_t termId, PostingColumn& column) const {
  const State& state = states_[stateOf_[termId]];
  if (state.pages == 0) return;

  // appendPage keeps a last position per page only for a column that has
  // one for each of its pages already, and drops them otherwise.
  const bool keepLast = column.lastPositions.size() == column.ids.size() && !column.ids.empty();
  if (!keepLast) std::vector<int32_t>().swap(column.lastPositions);
  if (column.offsets.empty()) column.offsets.push_back(0);
  reserveMore(column.ids, state.pages);
  reserveMore(column.termFrequencies, state.pages);
  reserveMore(column.offsets, state.pages);
  reserveMore(column.positionBytes, state.streamBytes);
  if (keepLast) reserveMore(column.lastPositions, state.pages);

  uint32_t pageId = static_cast<uint32_t>(state.firstPageId);
  for (uint8_t* slice = state.head; slice != nullptr; slice = header(slice).next) {
    // The tail's fill is kept in the state, not in its header.
    const uint32_t used = slice == state.tail ? state.tailUsed : header(slice).used;
    const uint8_t* p = records(slice);
    const uint8_t* const end = p + used;
    while (p < end) {
      pageId += readVB(p);
      const uint32_t count = readVB(p);
      const uint32_t length = readVB(p);
      column.ids.push_back(static_cast<int32_t>(pageId));
      column.termFrequencies.push_back(
          static_cast<uint16_t>(std::min<uint32_t>(count, PostingColumn::kMaxTermFrequency)));
      if (keepLast) {
        uint32_t last = 0;
        for (const uint8_t* q = p; q < p + length;) last += readVB(q);
        column.lastPositions.push_back(static_cast<int32_t>(last));
      }
      column.positionBytes.insert(column.positionBytes.end(), p, p + length);
      column.offsets.push_back(static_cast<uint32_t>(column.positionBytes.size()));
      p += length;
    }
  }
}

std::vector<uint32_t> PostingStreams::waitingTermsInOrder() const {
  std::vector<uint32_t> terms;
  for (const State& state : states_)
    if (state.pages != 0) terms.push_back(state.termId);
  std::sort(terms.begin(), terms.end());
  return terms;
}

void PostingStreams::clear() {
  for (const State& state : states_) stateOf_[state.termId] = kNone;
  states_.clear();
  pending_ = 0;
  large_.clear();
  if (blocks_.size() > kKeptBlocks) blocks_.resize(kKeptBlocks);
  used_ = 0;
  blockUsed_ = 0;
}

uint8_t* PostingStreams::newSlice(uint64_t minimumData, uint8_t& level) {
  const uint64_t sized = uint64_t{32} << level;
  if (level < kTopSliceLevel) ++level;
  const uint64_t bytes = roundUp8(std::max(sized, minimumData + sizeof(SliceHeader)));
  uint8_t* slice = allocate(bytes);
  new (slice) SliceHeader{nullptr, 0, static_cast<uint32_t>(bytes - sizeof(SliceHeader))};
  return slice;
}

uint8_t* PostingStreams::allocate(uint64_t bytes) {
  if (bytes > kBlockBytes / 4) {
    large_.push_back(std::make_unique_for_overwrite<uint8_t[]>(bytes));
    return large_.back().get();
  }
  if (used_ == 0 || blockUsed_ + bytes > kBlockBytes) {
    if (used_ == blocks_.size()) blocks_.push_back(std::make_unique_for_overwrite<uint8_t[]>(kBlockBytes));
    ++used_;
    blockUsed_ = 0;
  }
  uint8_t* at = blocks_[used_ - 1].get() + blockUsed_;
  blockUsed_ += bytes;
  return at;
}

}  // namespace velq
