#include "textindex/stored_postings.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <span>
#include <limits>
#include <streambuf>

#include "textindex/binary_io.h"
#include "textindex/column_cache.h"
#include "textindex/newpfd.h"

namespace velq {

namespace {

// Reads from a byte buffer without copying it.
class MemoryBuffer : public std::streambuf {
 public:
  MemoryBuffer(char* data, size_t size) { setg(data, data, data + size); }
};

// Smallest encoding of one compressed block: last id and an empty vector.
constexpr uint64_t kMinBlockBytes = 4 + 4;

// Reads the little-endian values of an entry in place, never past the bytes
// given. fileLeft is how far the file goes on from the same start (at least
// the bytes given): a value or count that would pass it is torn, one that
// only passes the bytes given is short (more bytes must be read first).
class EntryBytes {
 public:
  explicit EntryBytes(std::span<const uint8_t> bytes, uint64_t fileLeft = 0)
      : begin_(bytes.data()), p_(begin_), end_(p_ + bytes.size()),
        fileLeft_(std::max<uint64_t>(fileLeft, bytes.size())) {}
  bool value(uint32_t& v) {
    if (!has(4)) return false;
    v = uint32_t{p_[0]} | uint32_t{p_[1]} << 8 | uint32_t{p_[2]} << 16 | uint32_t{p_[3]} << 24;
    p_ += 4;
    return true;
  }
  bool value(uint8_t& v) {
    if (!has(1)) return false;
    v = *p_++;
    return true;
  }
  // A uint32 count, then that many bytes.
  bool vector(std::span<const uint8_t>& out) {
    uint32_t count = 0;
    if (!value(count) || !has(count)) return false;
    out = {p_, count};
    p_ += count;
    return true;
  }
  // Whether bytes more bytes follow; false, noting whether they are only
  // short, when not.
  bool has(uint64_t bytes) {
    if (bytes <= left()) return true;
    short_ = short_ || bytes <= fileLeft_ - consumed();
    return false;
  }
  uint64_t left() const { return static_cast<uint64_t>(end_ - p_); }
  uint64_t fileLeft() const { return fileLeft_ - consumed(); }
  uint64_t consumed() const { return static_cast<uint64_t>(p_ - begin_); }
  bool isShort() const { return short_; }

 private:
  const uint8_t* begin_;
  const uint8_t* p_;
  const uint8_t* end_;
  uint64_t fileLeft_;
  bool short_ = false;
};

// Decodes exactly count variable-byte values of bytes, handing each to emit.
template <class Emit>
bool decodeAllVB(std::span<const uint8_t> bytes, uint64_t count, Emit emit) {
  const uint8_t* p = bytes.data();
  const uint8_t* end = p + bytes.size();
  for (uint64_t i = 0; i < count; ++i) {
    uint32_t v = 0;
    if (!decodeVBChecked(p, end, v)) return false;
    emit(v);
  }
  return p == end;
}

// The page ids of a compressed entry, decoded block after block straight
// from the bytes read and appended to ids. False on any block that does not
// decode or ids that do not ascend strictly.
bool decodeBlocksInPlace(EntryBytes& in, std::vector<int32_t>& ids) {
  uint32_t blockCount = 0;
  if (!in.value(blockCount) || blockCount == 0 || uint64_t{blockCount} * kMinBlockBytes > in.left())
    return false;
  ids.reserve(uint64_t{blockCount} * NewPFD::kBlockSize);
  std::array<int32_t, NewPFD::kBlockSize> block;
  uint32_t previousLast = 0;
  int64_t previousId = -1;
  for (uint32_t b = 0; b < blockCount; ++b) {
    uint32_t lastId = 0;
    std::span<const uint8_t> bytes;
    if (!in.value(lastId) || !in.vector(bytes)) return false;
    const size_t n = NewPFD::decodeBlockBytes(bytes, lastId, previousLast, block);
    if (n == 0) return false;
    for (size_t k = 0; k < n; ++k) {
      if (block[k] <= previousId) return false;
      previousId = block[k];
    }
    ids.insert(ids.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n));
    previousLast = lastId;
  }
  return true;
}

// Decodes one whole entry of termId into column (empty) as a plain column:
// the same pages, frequencies and positions, and the same checks, as
// readTermEntry followed by PostingColumn::isConsistent, in one pass and
// without a copy per vector. False when anything does not decode.
bool decodeEntryPlain(std::span<const uint8_t> bytes, uint32_t termId, PostingColumn& column) {
  EntryBytes in(bytes);
  uint32_t storedId = 0;
  uint8_t compressed = 0;
  if (!in.value(storedId) || storedId != termId || !in.value(compressed) || compressed > 1) return false;
  std::vector<int32_t>& ids = column.ids;
  if (compressed == 1) {
    if (!decodeBlocksInPlace(in, ids)) return false;
  } else {
    std::span<const uint8_t> raw;
    uint32_t count = 0;
    if (!in.value(count) || uint64_t{count} * 4 > in.left()) return false;
    ids.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t v = 0;
      in.value(v);
      ids[i] = static_cast<int32_t>(v);
      if (ids[i] < 0 || (i > 0 && ids[i] <= ids[i - 1])) return false;
    }
  }
  uint32_t n = 0;
  std::span<const uint8_t> offsetBytes, tfBytes, positionBytes;
  if (!in.value(n) || !in.vector(offsetBytes) || !in.vector(tfBytes) || !in.vector(positionBytes) ||
      in.left() != 0)
    return false;
  if (n == 0 || n != ids.size() || uint64_t{n} + 1 > offsetBytes.size() || n > tfBytes.size())
    return false;
  column.offsets.reserve(uint64_t{n} + 1);
  uint64_t sum = 0;
  if (!decodeAllVB(offsetBytes, uint64_t{n} + 1, [&](uint32_t diff) {
        sum += diff;
        column.offsets.push_back(static_cast<uint32_t>(std::min<uint64_t>(sum, UINT32_MAX)));
      }))
    return false;
  if (column.offsets.front() != 0 || sum != positionBytes.size()) return false;
  column.termFrequencies.reserve(n);
  if (!decodeAllVB(tfBytes, n, [&](uint32_t v) {
        column.termFrequencies.push_back(static_cast<uint16_t>(
            std::min<uint64_t>(uint64_t{v} + 1, PostingColumn::kMaxTermFrequency)));
      }))
    return false;
  column.positionBytes.assign(positionBytes.begin(), positionBytes.end());
  return true;
}

}  // namespace

TermEntryRead checkTermEntry(std::span<const uint8_t> bytes, uint64_t fileLeft, uint32_t& termId,
                             uint64_t& size, std::vector<int32_t>& ids, std::string& problem) {
  ids.clear();
  EntryBytes in(bytes, fileLeft);
  const auto cut = [&in] { return in.isShort() ? TermEntryRead::kShort : TermEntryRead::kTorn; };
  uint8_t compressed = 0;
  if (!in.value(termId) || !in.value(compressed)) return cut();
  if (compressed > 1) {
    problem = "compressed flag of term " + std::to_string(termId);
    return TermEntryRead::kBad;
  }
  // Complete bytes that break an invariant are reported only once the
  // entry has been read whole: a cut entry is torn first.
  bool consistent = true;
  if (compressed == 1) {
    uint32_t blockCount = 0;
    if (!in.value(blockCount)) return cut();
    if (uint64_t{blockCount} * kMinBlockBytes > in.fileLeft()) return TermEntryRead::kTorn;
    consistent = blockCount > 0;
    std::array<int32_t, NewPFD::kBlockSize> block;
    uint32_t previousLast = 0;
    int64_t previousId = -1;
    for (uint32_t b = 0; b < blockCount; ++b) {
      uint32_t lastId = 0;
      std::span<const uint8_t> blockBytes;
      if (!in.value(lastId) || !in.vector(blockBytes)) return cut();
      if (!consistent) continue;
      const size_t n = NewPFD::decodeBlockBytes(blockBytes, lastId, previousLast, block);
      consistent = n > 0;
      for (size_t k = 0; consistent && k < n; ++k) {
        consistent = block[k] > previousId;
        previousId = block[k];
      }
      if (consistent) ids.insert(ids.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n));
      previousLast = lastId;
    }
  } else {
    uint32_t count = 0;
    if (!in.value(count)) return cut();
    if (uint64_t{count} * 4 > in.fileLeft()) return TermEntryRead::kTorn;
    if (!in.has(uint64_t{count} * 4)) return cut();
    ids.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t v = 0;
      in.value(v);
      ids[i] = static_cast<int32_t>(v);
      consistent = consistent && ids[i] >= 0 && (i == 0 || ids[i] > ids[i - 1]);
    }
  }
  uint32_t n = 0;
  std::span<const uint8_t> offsetBytes, tfBytes, positionBytes;
  if (!in.value(n) || !in.vector(offsetBytes) || !in.vector(tfBytes) || !in.vector(positionBytes))
    return cut();
  // A positions block that does not decode is taken as the end of the
  // readable file, as readTermEntry takes it.
  if (n != 0) {
    if (uint64_t{n} + 1 > offsetBytes.size() || n > tfBytes.size()) return TermEntryRead::kTorn;
    uint64_t sum = 0;
    bool first = true, startsAtZero = true;
    if (!decodeAllVB(offsetBytes, uint64_t{n} + 1, [&](uint32_t diff) {
          sum += diff;
          if (first) startsAtZero = sum == 0;
          first = false;
        }) ||
        !startsAtZero || sum != positionBytes.size())
      return TermEntryRead::kTorn;
    if (!decodeAllVB(tfBytes, n, [](uint32_t) {})) return TermEntryRead::kTorn;
  }
  if (!consistent || ids.size() != n) {
    problem = "inconsistent postings of term " + std::to_string(termId);
    return TermEntryRead::kBad;
  }
  size = in.consumed();
  return TermEntryRead::kOk;
}

TermEntryRead readTermEntry(std::istream& in, uint64_t& budget, uint32_t& termId,
                            PostingColumn& column, std::string& problem) {
  uint8_t compressed = 0;
  if (!BinaryIO::readValue(in, termId, budget) || !BinaryIO::readValue(in, compressed, budget))
    return TermEntryRead::kTorn;
  if (compressed > 1) {
    problem = "compressed flag of term " + std::to_string(termId);
    return TermEntryRead::kBad;
  }
  if (compressed == 1) {
    uint32_t blockCount = 0;
    if (!BinaryIO::readValue(in, blockCount, budget)) return TermEntryRead::kTorn;
    if (uint64_t{blockCount} * kMinBlockBytes > budget) return TermEntryRead::kTorn;
    column.compressed = true;
    column.blocks.resize(blockCount);
    for (auto& block : column.blocks)
      if (!BinaryIO::readValue(in, block.lastId, budget) ||
          !BinaryIO::readVector(in, block.bytes, budget))
        return TermEntryRead::kTorn;
  } else if (!BinaryIO::readVector(in, column.ids, budget)) {
    return TermEntryRead::kTorn;
  }
  // A positions block that does not read is taken as the end of the
  // readable file: the reader cannot tell a cut block from a bad one.
  if (!PostingColumn::readPositions(in, column, budget)) return TermEntryRead::kTorn;
  if (!column.isConsistent()) {
    problem = "inconsistent postings of term " + std::to_string(termId);
    return TermEntryRead::kBad;
  }
  return TermEntryRead::kOk;
}

namespace {

// Bits that hold every value up to max.
uint8_t bitsFor(uint64_t max) { return static_cast<uint8_t>(max == 0 ? 0 : 64 - __builtin_clzll(max)); }

// Appends the low width bits of value at bit position at of words (which
// has room for them).
void putField(std::vector<uint64_t>& words, uint64_t at, unsigned width, uint64_t value) {
  if (width == 0) return;
  const uint64_t word = at / 64;
  const unsigned shift = static_cast<unsigned>(at % 64);
  words[word] |= value << shift;
  if (shift + width > 64) words[word + 1] |= value >> (64 - shift);
}

}  // namespace

StoredPostings::StoredPostings(std::shared_ptr<const platform::ReadOnlyFile> file,
                               std::vector<Entry> entries, int32_t firstPageId, int32_t lastPageId)
    : count_(entries.size()), file_(std::move(file)), firstPageId_(firstPageId),
      lastPageId_(lastPageId), cacheOwner_(ColumnCache::nextOwner()) {
  for (size_t i = 0; i < count_; ++i)
    if (i == 0 || entries[i].termId != entries[i - 1].termId) ++termCount_;
  contiguous_ = count_ > 0;
  for (size_t i = 0; contiguous_ && i + 1 < count_; ++i)
    contiguous_ = entries[i].offset + entries[i].size == entries[i + 1].offset;
  if (contiguous_) entriesEnd_ = entries.back().offset + entries.back().size;

  // Widths first, then the fields: the words are sized once.
  const size_t blockCount = (count_ + kBlock - 1) / kBlock;
  blocks_.resize(blockCount);
  samples_.resize(blockCount);
  uint64_t bits = 0;
  for (size_t b = 0; b < blockCount; ++b) {
    const size_t first = b * kBlock;
    const size_t end = std::min(count_, first + kBlock);
    Block& block = blocks_[b];
    samples_[b] = entries[first].termId;
    block.base = entries[first].offset;
    uint32_t maxSize = 0;
    for (size_t i = first; i < end; ++i) {
      block.base = std::min(block.base, entries[i].offset);
      maxSize = std::max(maxSize, entries[i].size);
    }
    uint64_t maxStart = 0;
    if (!contiguous_)
      for (size_t i = first; i < end; ++i) maxStart = std::max(maxStart, entries[i].offset - block.base);
    block.termBits = bitsFor(entries[end - 1].termId - samples_[b]);
    block.startBits = bitsFor(maxStart);
    block.sizeBits = bitsFor(maxSize);
    block.bitAt = bits;
    bits += uint64_t{block.entryBits()} * (end - first);
  }
  bits_.assign(bits / 64 + 2, 0);
  for (size_t i = 0; i < count_; ++i) {
    const Block& block = blocks_[i / kBlock];
    uint64_t at = block.bitAt + uint64_t{block.entryBits()} * (i % kBlock);
    putField(bits_, at, block.termBits, entries[i].termId - samples_[i / kBlock]);
    at += block.termBits;
    putField(bits_, at, block.startBits, entries[i].offset - block.base);
    at += block.startBits;
    putField(bits_, at, block.sizeBits, entries[i].size);
  }
}

uint64_t StoredPostings::field(uint64_t at, unsigned width) const {
  // Eight bytes from the field's first byte hold any field of up to 57 bits
  // (bits_ has a word to spare at its end, so the read stays inside).
  static_assert(std::endian::native == std::endian::little);
  uint64_t bytes = 0;
  std::memcpy(&bytes, reinterpret_cast<const char*>(bits_.data()) + at / 8, sizeof bytes);
  const unsigned shift = static_cast<unsigned>(at % 8);
  if (width + shift <= 64) return width == 0 ? 0 : (bytes >> shift) & (~uint64_t{0} >> (64 - width));
  const uint64_t word = at / 64;
  const unsigned wordShift = static_cast<unsigned>(at % 64);
  uint64_t value = bits_[word] >> wordShift;
  if (wordShift + width > 64) value |= bits_[word + 1] << (64 - wordShift);
  return width == 64 ? value : value & ((uint64_t{1} << width) - 1);
}

uint32_t StoredPostings::termIdAt(size_t i) const {
  const Block& block = blocks_[i / kBlock];
  return samples_[i / kBlock] +
         static_cast<uint32_t>(field(block.bitAt + uint64_t{block.entryBits()} * (i % kBlock), block.termBits));
}

StoredPostings::Entry StoredPostings::entryAt(size_t i) const {
  const Block& block = blocks_[i / kBlock];
  const unsigned entryBits = block.entryBits();
  const uint64_t at = block.bitAt + uint64_t{entryBits} * (i % kBlock);
  const auto sizeAt = [&](uint64_t entryAt) {
    return field(entryAt + block.termBits + block.startBits, block.sizeBits);
  };
  Entry entry;
  entry.termId = samples_[i / kBlock] + static_cast<uint32_t>(field(at, block.termBits));
  entry.size = static_cast<uint32_t>(sizeAt(at));
  entry.offset = block.base + field(at + block.termBits, block.startBits);
  if (contiguous_) {
    const unsigned sizeBits = block.sizeBits;
    const uint64_t sizeFirst = block.bitAt + block.termBits;
    for (uint64_t before = sizeFirst; before < at; before += entryBits) entry.offset += field(before, sizeBits);
  }
  return entry;
}

std::vector<StoredPostings::Entry> StoredPostings::entries() const {
  std::vector<Entry> all;
  all.reserve(count_);
  for (size_t i = 0; i < count_; ++i) all.push_back(entryAt(i));
  return all;
}

uint64_t StoredPostings::tableBytes() const {
  return blocks_.capacity() * sizeof(Block) + bits_.capacity() * sizeof(uint64_t) +
         samples_.capacity() * sizeof(uint32_t);
}

std::pair<size_t, size_t> StoredPostings::range(uint32_t termId) const {
  // The samples are few enough to stay in cache: they narrow the search to
  // block k - 1 after its first entry, or block k's first entry, and the
  // block's widths are read once for the search inside it.
  const size_t k = static_cast<size_t>(std::lower_bound(samples_.begin(), samples_.end(), termId) - samples_.begin());
  size_t lo = 0;
  if (k > 0) {
    const Block& block = blocks_[k - 1];
    const uint32_t firstId = samples_[k - 1];
    const uint64_t stride = block.entryBits();
    lo = (k - 1) * kBlock + 1;
    size_t hi = std::min(count_, k * kBlock);
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      if (firstId + static_cast<uint32_t>(field(block.bitAt + stride * (mid % kBlock), block.termBits)) < termId)
        lo = mid + 1;
      else
        hi = mid;
    }
  }
  size_t end = lo;
  while (end < count_ && termIdAt(end) == termId) ++end;
  return {lo, end};
}

bool StoredPostings::contains(uint32_t termId) const {
  const auto [first, end] = range(termId);
  return first != end;
}

std::vector<uint32_t> StoredPostings::termIds() const {
  std::vector<uint32_t> ids;
  ids.reserve(termCount_);
  for (size_t i = 0; i < count_; ++i)
    if (ids.empty() || ids.back() != termIdAt(i)) ids.push_back(termIdAt(i));
  return ids;
}

void StoredPostings::fail(uint32_t termId, const char* what) const {
  throw PostingsReadError("[Index] postings of term " + std::to_string(termId) + " in " +
                          file_->path() + " cannot be read: " + what +
                          " (the file was cut short or changed after the index was opened)");
}

namespace {

thread_local SequentialReads* innermostPass = nullptr;

}  // namespace

SequentialReads::SequentialReads(size_t readAhead) : readAhead_(readAhead), outer_(innermostPass) {
  innermostPass = this;
}

SequentialReads::~SequentialReads() { innermostPass = outer_; }

SequentialReads::Window& SequentialReads::windowOf(uint64_t owner) {
  for (Window& window : windows_)
    if (window.owner == owner) return window;
  windows_.push_back(Window{owner, 0, {}});
  return windows_.back();
}

char* StoredPostings::readAhead(const Entry& entry) const {
  if (innermostPass == nullptr || !contiguous_) return nullptr;
  SequentialReads::Window& window = innermostPass->windowOf(cacheOwner_);
  const bool inside = entry.offset >= window.start &&
                      entry.offset + entry.size <= window.start + window.bytes.size();
  if (!inside) {
    // Whole entries up to the read-ahead's size, never past the last one:
    // a file that was cut short fails here and the entry is read alone.
    const uint64_t wanted =
        std::max<uint64_t>(entry.size, std::min<uint64_t>(innermostPass->readAhead_, entriesEnd_ - entry.offset));
    window.bytes.resize(static_cast<size_t>(wanted));
    if (!file_->readAt(entry.offset, window.bytes.size(), window.bytes.data())) {
      window.bytes.clear();
      return nullptr;
    }
    window.start = entry.offset;
  }
  return window.bytes.data() + (entry.offset - window.start);
}

void StoredPostings::readEntry(const Entry& entry, PostingColumn& column, bool sequential) const {
  std::string alone;
  char* data = sequential ? readAhead(entry) : nullptr;
  if (data == nullptr) {
    alone.resize(entry.size);
    if (!file_->readAt(entry.offset, alone.size(), alone.data())) fail(entry.termId, "file too short");
    data = alone.data();
  }
  MemoryBuffer buffer(data, entry.size);
  std::istream in(&buffer);
  uint64_t budget = entry.size;
  uint32_t storedId = 0;
  std::string problem;
  const TermEntryRead read = readTermEntry(in, budget, storedId, column, problem);
  if (read != TermEntryRead::kOk || budget != 0 || storedId != entry.termId)
    fail(entry.termId, "entry does not decode");
}

bool StoredPostings::readEntryPlain(const Entry& entry, PostingColumn& column) const {
  // Entries of most terms are small: one buffer per thread serves them all.
  constexpr size_t kKeptBuffer = size_t{1} << 20;
  thread_local std::vector<uint8_t> kept;
  std::vector<uint8_t> large;
  std::vector<uint8_t>& buffer = entry.size <= kKeptBuffer ? kept : large;
  if (buffer.size() < entry.size) buffer.resize(entry.size);
  if (!file_->readAt(entry.offset, entry.size, reinterpret_cast<char*>(buffer.data())))
    fail(entry.termId, "file too short");
  return decodeEntryPlain({buffer.data(), entry.size}, entry.termId, column);
}

std::shared_ptr<const PostingColumn> StoredPostings::column(uint32_t termId, bool keep) const {
  // Most segments lack most terms of a query: that is told without the
  // cache's lock.
  const auto [first, end] = range(termId);
  if (first == end) return nullptr;
  // Cached columns are plain; a merge's or rewrite's pass (keep false)
  // writes the stored blocks again, so it reads them from the file.
  if (keep)
    if (auto cached = ColumnCache::shared().find(cacheOwner_, termId)) return cached;
  auto column = std::make_shared<PostingColumn>();
  // A search reads the ids in any case: one entry is decoded in one pass
  // into plain ids, which seeks then read without decoding blocks again.
  // Merges and rewrites keep the stored blocks (they write them again).
  const bool plain = keep && first + 1 == end && readEntryPlain(entryAt(first), *column);
  if (!plain) {
    *column = PostingColumn{};
    readEntry(entryAt(first), *column, !keep);
  }
  for (size_t i = first + 1; i < end; ++i) {
    PostingColumn piece;
    readEntry(entryAt(i), piece, !keep);
    if (!column->appendColumn(piece)) fail(termId, "pieces out of order");
  }
  if (column->pageCount() == 0) fail(termId, "no pages");
  // Ids ascend (isConsistent), so the ends bound them all.
  int32_t lowest = 0, highest = 0;
  if (!column->blocks.empty()) {
    std::vector<int32_t> firstBlock;
    if (!NewPFD::decodeBlock(column->blocks.front(), 0, firstBlock) || firstBlock.empty())
      fail(termId, "entry does not decode");
    lowest = firstBlock.front();
    highest = column->ids.empty() ? static_cast<int32_t>(column->blocks.back().lastId) : column->ids.back();
  } else {
    lowest = column->ids.front();
    highest = column->ids.back();
  }
  if (lowest < firstPageId_ || highest > lastPageId_) fail(termId, "pages outside the segment");
  if (keep) ColumnCache::shared().insert(cacheOwner_, termId, column);
  return column;
}

}  // namespace velq
