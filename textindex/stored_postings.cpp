#include "textindex/stored_postings.h"

#include <algorithm>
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

}  // namespace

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

StoredPostings::StoredPostings(std::shared_ptr<const platform::ReadOnlyFile> file,
                               std::vector<Entry> entries, int32_t firstPageId, int32_t lastPageId)
    : count_(entries.size()), file_(std::move(file)), firstPageId_(firstPageId),
      lastPageId_(lastPageId), cacheOwner_(ColumnCache::nextOwner()) {
  for (size_t i = 0; i < entries.size(); ++i)
    if (i == 0 || entries[i].termId != entries[i - 1].termId) ++termCount_;
  bool contiguous = !entries.empty();
  for (size_t i = 0; contiguous && i + 1 < entries.size(); ++i)
    contiguous = entries[i].offset + entries[i].size == entries[i + 1].offset;
  if (contiguous) {
    base_ = entries.front().offset;
    end_ = entries.back().offset + entries.back().size;
    contiguous = end_ - base_ <= std::numeric_limits<uint32_t>::max();
  }
  if (!contiguous) {
    entries_ = std::move(entries);
    entries_.shrink_to_fit();
    return;
  }
  compact_ = true;
  termIds_.reserve(entries.size());
  starts_.reserve(entries.size());
  for (const Entry& e : entries) {
    termIds_.push_back(e.termId);
    starts_.push_back(static_cast<uint32_t>(e.offset - base_));
  }
}

StoredPostings::Entry StoredPostings::entryAt(size_t i) const {
  if (!compact_) return entries_[i];
  const uint64_t end = i + 1 < count_ ? starts_[i + 1] : end_ - base_;
  return {base_ + starts_[i], termIds_[i], static_cast<uint32_t>(end - starts_[i])};
}

std::pair<size_t, size_t> StoredPostings::range(uint32_t termId) const {
  size_t lo = 0, hi = count_;
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (termIdAt(mid) < termId) lo = mid + 1;
    else hi = mid;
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

void StoredPostings::readEntry(const Entry& entry, PostingColumn& column) const {
  std::string bytes(entry.size, '\0');
  if (!file_->readAt(entry.offset, bytes.size(), bytes.data())) fail(entry.termId, "file too short");
  MemoryBuffer buffer(bytes.data(), bytes.size());
  std::istream in(&buffer);
  uint64_t budget = bytes.size();
  uint32_t storedId = 0;
  std::string problem;
  const TermEntryRead read = readTermEntry(in, budget, storedId, column, problem);
  if (read != TermEntryRead::kOk || budget != 0 || storedId != entry.termId)
    fail(entry.termId, "entry does not decode");
}

std::shared_ptr<const PostingColumn> StoredPostings::column(uint32_t termId, bool keep) const {
  if (auto cached = ColumnCache::shared().find(cacheOwner_, termId)) return cached;
  const auto [first, end] = range(termId);
  if (first == end) return nullptr;
  auto column = std::make_shared<PostingColumn>();
  readEntry(entryAt(first), *column);
  for (size_t i = first + 1; i < end; ++i) {
    PostingColumn piece;
    readEntry(entryAt(i), piece);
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
