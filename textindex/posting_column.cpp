/*
 * Builds, seals, slices, joins and serialises one term's postings column. Occurrences enter
 * through addPosition or appendPage, which keep ids, term frequencies, offsets and variable-byte
 * position deltas in step and, while they can, one last position per page. encodeForSealing may
 * then swap the plain ids for NewPFD blocks, which toPlain or appendPageIds decode again before
 * any later change. sliceRange and appendColumn copy or join whole pages, rebasing offsets onto
 * the target's position bytes. A positions block is written by encodePositionsBlock and read back
 * through appendPositionsBlock, which checks every count and offset before it touches the column.
 */
#include "textindex/posting_column.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <new>
#include <span>
#include <string>

#include "textindex/binary_io.h"
#include "textindex/newpfd.h"

namespace {

// Offsets are uint32, so the position bytes of a column never pass 2^32 - 1.
constexpr uint64_t kMaxPositionBytes = std::numeric_limits<uint32_t>::max();
// A decoded position above int32 range can only come from damaged bytes; decodePositionRange stops
// there.
constexpr uint64_t kMaxPosition = std::numeric_limits<int32_t>::max();

// Decodes exactly `count` strict variable-byte values from bytes, calling
// emit(value) for each. False when the bytes hold fewer, more, or a malformed
// value.
template <class Emit>
bool decodeExactly(const std::vector<uint8_t>& bytes, uint64_t count, Emit emit) {
  // Decoding starts at the first byte; the final p == end test rejects leftover bytes, so count 2
  // over three one-byte values fails.
  const uint8_t* p = bytes.data();
  const uint8_t* end = p + bytes.size();
  for (uint64_t i = 0; i < count; ++i) {
    uint32_t v = 0;
    if (!velq::decodeVBChecked(p, end, v)) return false;
    emit(v);
  }
  return p == end;
}

// Validates a positions block read from a file and appends it to column.
bool appendPositionsBlock(PostingColumn& column, uint32_t n, const std::vector<uint8_t>& offsetBytes,
                          const std::vector<uint8_t>& tfBytes, std::vector<uint8_t>& posBytes) {
  // A page count of zero appends nothing and succeeds.
  if (n == 0) return true;
  // Every value takes at least one byte: this bounds n by bytes really read
  // before n sizes anything.
  if (uint64_t{n} + 1 > offsetBytes.size() || n > tfBytes.size()) return false;

  // The column's own last offset must equal its byte count, or the rebased offsets below would
  // point into the wrong bytes.
  const uint64_t base = column.positionBytes.size();
  if (column.offsets.empty() ? base != 0 : column.offsets.back() != base) return false;
  // Checked before decoding, so an oversized block costs no work.
  if (base + posBytes.size() > kMaxPositionBytes) return false;

  std::vector<uint32_t> localOffsets;
  localOffsets.reserve(uint64_t{n} + 1);
  uint64_t sum = 0;
  bool inRange = true;
  // sum is 64-bit, so adding up to n + 1 32-bit differences cannot wrap. inRange stays false once
  // any partial sum passes the byte count. For example, five position bytes with differences 0, 2,
  // 3 give offsets 0, 2, 5 for two pages.
  const bool offsetsOk = decodeExactly(offsetBytes, uint64_t{n} + 1, [&](uint32_t diff) {
    sum += diff;
    inRange = inRange && sum <= posBytes.size();
    localOffsets.push_back(static_cast<uint32_t>(sum));
  });
  // front() is safe here: a successful decode produced n + 1 >= 2 values.
  if (!offsetsOk || !inRange || localOffsets.front() != 0 || localOffsets.back() != posBytes.size())
    return false;

  std::vector<uint16_t> tfs;
  tfs.reserve(n);
  // Stored as tf - 1 and clamped on the way back, so a stored 65535 gives 65536, which saturates
  // to 65535.
  const bool tfsOk = decodeExactly(tfBytes, n, [&](uint32_t v) {
    tfs.push_back(static_cast<uint16_t>(
        std::min<uint64_t>(uint64_t{v} + 1, PostingColumn::kMaxTermFrequency)));
  });
  if (!tfsOk) return false;

  // Commit: everything below only appends validated data.
  const size_t skip = column.offsets.empty() ? 0 : 1;
  // The column's last offset already equals base + localOffsets[0], so that first local offset is
  // skipped to avoid a duplicate.
  column.offsets.reserve(column.offsets.size() + localOffsets.size() - skip);
  for (size_t i = skip; i < localOffsets.size(); ++i)
    column.offsets.push_back(static_cast<uint32_t>(base + localOffsets[i]));
  // Into an empty column the bytes are moved, not copied; the caller's posBytes is left emptied.
  if (column.positionBytes.empty()) {
    column.positionBytes = std::move(posBytes);
  } else {
    column.positionBytes.insert(column.positionBytes.end(), posBytes.begin(), posBytes.end());
  }
  column.termFrequencies.insert(column.termFrequencies.end(), tfs.begin(), tfs.end());
  // A loaded or appended column has no last position per page any more.
  std::vector<int32_t>().swap(column.lastPositions);
  return true;
}

// Decodes the positions in [p, end) into out; see decodePositions.
void decodePositionRange(const uint8_t* p, const uint8_t* end, std::vector<int32_t>& out) {
  // Every value takes at least one byte, so the byte count bounds the number of positions.
  out.reserve(static_cast<size_t>(end - p));
  uint64_t pos = 0;
  while (p < end) {
    // Single-byte values, the common case, skip the checked decoder.
    uint32_t v = *p;
    if (v < 0x80) {
      ++p;
    } else if (!velq::decodeVBChecked(p, end, v)) {
      return;
    }
    // pos is 64-bit, so the running total cannot wrap before the int32 check below.
    pos += v;
    if (pos > kMaxPosition) return;
    out.push_back(static_cast<int32_t>(pos));
  }
}

}  // namespace

// The cache is used only when it holds one value per page. Otherwise the last page is decoded;
// callers reach this only with a non-empty ids.
int32_t PostingColumn::lastPositionOfLastPage() const {
  if (!lastPositions.empty() && lastPositions.size() == ids.size()) return lastPositions.back();
  std::vector<int32_t> positions;
  decodePositions(ids.size() - 1, positions);
  return positions.empty() ? 0 : positions.back();
}

void PostingColumn::addPosition(int32_t pageId, int32_t position) {
  // Appending needs plain ids; when the blocks cannot be decoded, the occurrence is dropped.
  if (compressed && !toPlain()) return;
  // The bound leaves room for a worst-case encoded value, so the offsets stay within uint32.
  if (positionBytes.size() + velq::kMaxVBBytes > kMaxPositionBytes) return;

  // The first page needs the leading 0 offset.
  if (offsets.empty()) offsets.push_back(0);
  // A further occurrence on the last page is stored as the difference to that page's previous
  // position; with last 10 and position 14, the value 4 is encoded.
  if (!ids.empty() && ids.back() == pageId) {
    const int32_t last = lastPositionOfLastPage();
    Compression::encodeVB(static_cast<uint32_t>(position) - static_cast<uint32_t>(last),
                          positionBytes);
    // lastPositions.back() below needs an entry per page, so a missing cache is rebuilt first.
    if (lastPositions.size() != ids.size()) {
      // The column came from a load or a slice: rebuild one entry per page so
      // that the invariant "empty or one per page" holds again.
      lastPositions.assign(ids.size(), 0);
      std::vector<int32_t> positions;
      for (size_t i = 0; i + 1 < ids.size(); ++i) {
        decodePositions(i, positions);
        if (!positions.empty()) lastPositions[i] = positions.back();
      }
    }
    lastPositions.back() = position;
    // The frequency saturates instead of wrapping the uint16.
    if (termFrequencies.back() != kMaxTermFrequency) ++termFrequencies.back();
    // Only the last page grows, so its end offset is rewritten in place.
    offsets.back() = static_cast<uint32_t>(positionBytes.size());
    return;
  }
  // A partial cache is dropped whole, so lastPositions stays empty or holds one per page. An empty
  // column has 0 == 0 and so starts a cache.
  if (lastPositions.size() != ids.size()) std::vector<int32_t>().swap(lastPositions);
  ids.push_back(pageId);
  if (lastPositions.size() + 1 == ids.size()) lastPositions.push_back(position);
  termFrequencies.push_back(1);
  // A page's first position is stored as it is, not as a difference.
  Compression::encodeVB(static_cast<uint32_t>(position), positionBytes);
  offsets.push_back(static_cast<uint32_t>(positionBytes.size()));
}

void PostingColumn::appendPage(int32_t pageId, std::span<const int32_t> positions) {
  if (positions.empty()) return;
  // The fast path takes only a plain column and a page id above the last one; everything else goes
  // through addPosition.
  const bool newPage = !compressed && (ids.empty() || ids.back() < pageId);
  // Worst case of kMaxVBBytes per position, so the fast path never passes the uint32 reach of an
  // offset.
  if (!newPage || positionBytes.size() + velq::kMaxVBBytes * positions.size() > kMaxPositionBytes) {
    // A page already begun, a compressed column or one near its 4 GiB end:
    // the occurrence-by-occurrence rules decide.
    for (int32_t position : positions) addPosition(pageId, position);
    return;
  }
  // A full, non-empty cache gets the page's last position. An empty column gets no cache, which
  // differs from addPosition.
  if (lastPositions.size() == ids.size() && !ids.empty()) {
    lastPositions.push_back(positions.back());
  } else if (!lastPositions.empty()) {
    std::vector<int32_t>().swap(lastPositions);
  }
  if (offsets.empty()) offsets.push_back(0);
  ids.push_back(pageId);
  // The occurrence count is clamped to the uint16 frequency.
  termFrequencies.push_back(static_cast<uint16_t>(
      std::min<uint64_t>(positions.size(), kMaxTermFrequency)));

  // Sized exactly first, then filled: one growth check per page.
  uint64_t bytes = 0;
  uint32_t previous = 0;
  for (int32_t position : positions) {
    // For positions 3, 7 and 200 the deltas are 3, 4 and 193, which take 1 + 1 + 2 = 4 bytes, so
    // the vector is resized once.
    bytes += velq::encodedVBLength(static_cast<uint32_t>(position) - previous);
    previous = static_cast<uint32_t>(position);
  }
  const size_t start = positionBytes.size();
  positionBytes.resize(start + bytes);
  uint8_t* out = positionBytes.data() + start;
  previous = 0;
  for (int32_t position : positions) {
    // Writes straight into the space just sized; the second pass must give the same deltas as the
    // first.
    out = velq::encodeVBInto(static_cast<uint32_t>(position) - previous, out);
    previous = static_cast<uint32_t>(position);
  }
  offsets.push_back(static_cast<uint32_t>(positionBytes.size()));
}

// The swap frees the cache without allocating, so it happens even when a shrink below throws.
void PostingColumn::sealShrink() {
  std::vector<int32_t>().swap(lastPositions);
  try {
    // shrink_to_fit may allocate. On bad_alloc the vectors already shrunk stay shrunk, and the
    // rest keep their capacity.
    blocks.shrink_to_fit();
    for (auto& block : blocks) block.bytes.shrink_to_fit();
    ids.shrink_to_fit();
    offsets.shrink_to_fit();
    positionBytes.shrink_to_fit();
    termFrequencies.shrink_to_fit();
  } catch (const std::bad_alloc&) {
    // Keeping spare capacity is harmless.
  }
}

// adjacent_find with greater_equal finds the first non-increasing pair, so eligibility means at
// least three ids, strictly ascending, the first non-negative.
bool PostingColumn::encodeForSealing() {
  // A block costs at least 2 + 1 bytes plus the 4 of its last id, which is
  // over 70 % of 4 bytes per id for one or two ids: most columns (a term on
  // one or two pages) are left plain without trying.
  const bool eligible = !compressed && ids.size() >= 3 && ids.front() >= 0 &&
                        std::adjacent_find(ids.begin(), ids.end(), std::greater_equal<>()) == ids.end();
  if (eligible) {
    const uint64_t n = ids.size();
    std::vector<Compression::CompressedBlock> encoded;
    // Number of blocks, rounded up: 300 ids make 3 blocks.
    encoded.reserve((n + NewPFD::kBlockSize - 1) / NewPFD::kBlockSize);
    uint64_t total = 0;
    uint32_t previous = 0;
    for (uint64_t start = 0; start < n; start += NewPFD::kBlockSize) {
      const uint64_t m = std::min<uint64_t>(NewPFD::kBlockSize, n - start);
      // Each block is encoded relative to the previous block's last id, starting from 0.
      encoded.push_back(NewPFD::encodeBlock(std::span(ids.data() + start, m), previous));
      previous = encoded.back().lastId;
      // The 4 bytes count the block's stored last id.
      total += encoded.back().bytes.size() + 4;
    }
    // Keep the blocks when they cost at most 70 % of 4 bytes per id.
    if (10 * total <= 28 * n) {
      blocks = std::move(encoded);
      compressed = true;
      std::vector<int32_t>().swap(ids);
    }
  }
  // Shrinking happens whether or not the column was compressed.
  sealShrink();
  return compressed;
}

bool PostingColumn::appendPageIds(std::vector<int32_t>& out) const {
  const size_t before = out.size();
  if (!blocks.empty() && !NewPFD::decodeBlocks(blocks, out)) return false;
  try {
    // If copying the plain ids throws, out is cut back to its old size before rethrowing.
    out.insert(out.end(), ids.begin(), ids.end());
  } catch (...) {
    out.resize(before);
    throw;
  }
  return true;
}

// Without blocks, only the flag is cleared.
bool PostingColumn::toPlain() {
  if (blocks.empty()) {
    compressed = false;
    return true;
  }
  // Ids are decoded into a temporary, so a malformed block leaves ids and blocks untouched.
  std::vector<int32_t> all;
  if (!appendPageIds(all)) return false;
  ids = std::move(all);
  std::vector<Compression::CompressedBlock>().swap(blocks);
  compressed = false;
  return true;
}

bool PostingColumn::isConsistent() const {
  // The flag must match the blocks, and a compressed column holds no plain ids.
  if (compressed != !blocks.empty() || (compressed && !ids.empty())) return false;

  uint64_t count = 0;
  // previous starts at -1, so the first id must be non-negative. It is shared by the blocks and
  // the plain ids, so plain ids must come after every block id.
  int64_t previous = -1;
  auto ascending = [&](std::span<const int32_t> run) {
    for (int32_t id : run) {
      if (id <= previous) return false;
      previous = id;
    }
    count += run.size();
    return true;
  };
  std::vector<int32_t> scratch;
  uint32_t previousLast = 0;
  for (const auto& block : blocks) {
    scratch.clear();
    // Each block decodes relative to the previous block's last id, as encodeForSealing wrote them.
    if (!NewPFD::decodeBlock(block, previousLast, scratch) || !ascending(scratch)) return false;
    previousLast = block.lastId;
  }
  if (!ascending(ids)) return false;

  if (count != termFrequencies.size()) return false;
  // A page with frequency 0 is rejected; readers store tf - 1.
  if (std::find(termFrequencies.begin(), termFrequencies.end(), 0) != termFrequencies.end())
    return false;
  if (!lastPositions.empty() && lastPositions.size() != count) return false;
  // A column without pages may hold no offsets or bytes at all.
  if (count == 0) return offsets.empty() && positionBytes.empty();
  if (offsets.size() != count + 1 || offsets.front() != 0 ||
      offsets.back() != positionBytes.size())
    return false;
  return std::is_sorted(offsets.begin(), offsets.end());
}

void PostingColumn::decodePositions(uint64_t page, std::vector<int32_t>& out) const {
  out.clear();
  // Needs page + 1 < offsets.size(); an empty or one-offset column yields nothing.
  if (offsets.size() < 2 || page >= offsets.size() - 1) return;
  const uint32_t begin = offsets[page];
  const uint32_t end = offsets[page + 1];
  if (begin > end || end > positionBytes.size()) return;
  decodePositionRange(positionBytes.data() + begin, positionBytes.data() + end, out);
}

uint64_t PostingColumn::sliceRange(int32_t lo, int32_t hi, PostingColumn& out) const {
  // out is reset first, so every early return leaves it an empty column.
  out = PostingColumn{};
  if (lo > hi) return 0;
  std::vector<int32_t> decoded;
  const std::vector<int32_t>* pageIds = &ids;
  if (!blocks.empty()) {
    if (!appendPageIds(decoded)) return 0;
    pageIds = &decoded;
  }
  // The range is inclusive. For ids 2, 5, 9 with lo 3 and hi 9, pages 1 and 2 are copied.
  const auto first = std::lower_bound(pageIds->begin(), pageIds->end(), lo);
  const auto last = std::upper_bound(first, pageIds->end(), hi);
  if (first == last) return 0;
  const size_t from = static_cast<size_t>(first - pageIds->begin());
  const size_t to = static_cast<size_t>(last - pageIds->begin());
  // offsets[to] must exist, which needs to + 1 offsets.
  if (to >= offsets.size() || to > termFrequencies.size()) return 0;
  const uint32_t base = offsets[from];
  const uint32_t end = offsets[to];
  if (base > end || end > positionBytes.size()) return 0;

  out.ids.assign(first, last);
  out.termFrequencies.assign(termFrequencies.begin() + from, termFrequencies.begin() + to);
  out.positionBytes.assign(positionBytes.begin() + base, positionBytes.begin() + end);
  out.offsets.reserve(to - from + 1);
  // Rebased so that the slice's offsets start at 0. The slice is plain and has no lastPositions.
  for (size_t i = from; i <= to; ++i) out.offsets.push_back(offsets[i] - base);
  return to - from;
}

bool PostingColumn::appendColumn(const PostingColumn& other) {
  std::vector<int32_t> otherIds;
  // other is decoded and checked whole before this column changes.
  if (!other.appendPageIds(otherIds)) return false;
  const uint64_t n = otherIds.size();
  if (n == 0) return true;
  if (other.termFrequencies.size() != n || other.offsets.size() != n + 1 ||
      other.offsets.front() != 0 || other.offsets.back() != other.positionBytes.size() ||
      !std::is_sorted(other.offsets.begin(), other.offsets.end()))
    return false;

  // This column's ids, decoded only when it holds blocks: a merge appends
  // many columns to one plain column, which must not be copied each time.
  std::vector<int32_t> decoded;
  const bool hasBlocks = !blocks.empty();
  if (hasBlocks && !appendPageIds(decoded)) return false;
  const std::vector<int32_t>& mine = hasBlocks ? decoded : ids;
  // Page ids must stay strictly ascending across the join.
  if (!mine.empty() && otherIds.front() <= mine.back()) return false;
  const uint64_t base = positionBytes.size();
  // Same alignment rule as for a loaded block: the rebased offsets must start at this column's
  // byte count.
  if (offsets.empty() ? base != 0 : offsets.back() != base) return false;
  if (base + other.positionBytes.size() > kMaxPositionBytes) return false;

  // The cache survives only when both columns hold one entry per page.
  const bool keepLastPositions = lastPositions.size() == mine.size() &&
                                 other.lastPositions.size() == n && !mine.empty();
  // Room first (growing geometrically, as appends repeat): a failed
  // allocation leaves the ids as they were.
  std::vector<int32_t>& joined = hasBlocks ? decoded : ids;
  if (joined.capacity() < joined.size() + n) joined.reserve(std::max<size_t>(joined.size() + n, 2 * joined.capacity()));
  joined.insert(joined.end(), otherIds.begin(), otherIds.end());
  // When this column had blocks, the decoded and extended ids replace them.
  if (hasBlocks) ids = std::move(decoded);
  std::vector<Compression::CompressedBlock>().swap(blocks);
  compressed = false;
  // other's leading 0 would repeat this column's last offset, so it is skipped.
  const size_t skip = offsets.empty() ? 0 : 1;
  for (size_t i = skip; i < other.offsets.size(); ++i)
    offsets.push_back(static_cast<uint32_t>(base + other.offsets[i]));
  positionBytes.insert(positionBytes.end(), other.positionBytes.begin(), other.positionBytes.end());
  termFrequencies.insert(termFrequencies.end(), other.termFrequencies.begin(),
                         other.termFrequencies.end());
  if (keepLastPositions) {
    lastPositions.insert(lastPositions.end(), other.lastPositions.begin(), other.lastPositions.end());
  } else {
    std::vector<int32_t>().swap(lastPositions);
  }
  return true;
}

void PostingColumn::writePositions(std::ostream& out) const {
  std::string bytes;
  // Encoding goes into a string first, so nothing reaches the stream when it fails.
  if (!encodePositionsBlock(bytes)) {
    out.setstate(std::ios::failbit);
    return;
  }
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool PostingColumn::encodePositionsBlock(std::string& out) const {
  // n is pages, one less than offsets; 0 for a column without offsets.
  const uint32_t n = offsets.empty() ? 0 : static_cast<uint32_t>(offsets.size() - 1);
  BinaryIO::appendValue<uint32_t>(out, n);

  // Each byte vector: its count, then its bytes, written in place (at most
  // five bytes per value) and cut to what they took.
  auto appendEncoded = [&out](size_t values, auto&& encodeAll) {
    // Reserves the count plus the worst case of kMaxVBBytes per value, lets encodeAll write, then
    // cuts to what it wrote.
    const size_t countAt = out.size();
    out.resize(countAt + 4 + velq::kMaxVBBytes * values);
    auto* begin = reinterpret_cast<uint8_t*>(out.data() + countAt + 4);
    const uint64_t count = static_cast<uint64_t>(encodeAll(begin) - begin);
    if (count > std::numeric_limits<uint32_t>::max()) return false;
    out.resize(countAt + 4 + count);
    // The count is patched in afterwards, least significant byte first.
    for (size_t i = 0; i < 4; ++i) out[countAt + i] = static_cast<char>(count >> (8 * i));
    return true;
  };
  const bool encoded = appendEncoded(offsets.size(), [this](uint8_t* p) {
    uint32_t previous = 0;
    for (uint32_t offset : offsets) {
      // Offsets are written as differences to the one before; the first, 0, gives 0.
      p = velq::encodeVBInto(offset - previous, p);
      previous = offset;
    }
    return p;
  }) && appendEncoded(termFrequencies.size(), [this](uint8_t* p) {
    // Written as tf - 1; a zero frequency is written as 0 and reads back as 1.
    for (uint16_t tf : termFrequencies) p = velq::encodeVBInto(tf == 0 ? 0 : tf - 1u, p);
    return p;
  });
  if (!encoded) return false;
  return BinaryIO::appendVector(out, positionBytes);
}

bool PostingColumn::readPositions(std::istream& in, PostingColumn& column) {
  // All four parts are read into temporaries, so a short or bad stream leaves the column
  // untouched.
  uint32_t n = 0;
  std::vector<uint8_t> offsetBytes, tfBytes, posBytes;
  if (!BinaryIO::readValue(in, n) || !BinaryIO::readVector(in, offsetBytes) ||
      !BinaryIO::readVector(in, tfBytes) || !BinaryIO::readVector(in, posBytes))
    return false;
  return appendPositionsBlock(column, n, offsetBytes, tfBytes, posBytes);
}

bool PostingColumn::readPositions(std::istream& in, PostingColumn& column, uint64_t& left) {
  // A copy of the budget is used, so left changes only when the whole block has been read and
  // appended.
  uint64_t budget = left;
  uint32_t n = 0;
  std::vector<uint8_t> offsetBytes, tfBytes, posBytes;
  if (!BinaryIO::readValue(in, n, budget) || !BinaryIO::readVector(in, offsetBytes, budget) ||
      !BinaryIO::readVector(in, tfBytes, budget) || !BinaryIO::readVector(in, posBytes, budget))
    return false;
  if (!appendPositionsBlock(column, n, offsetBytes, tfBytes, posBytes)) return false;
  left = budget;
  return true;
}
