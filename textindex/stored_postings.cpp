#include "textindex/stored_postings.h"

#include <algorithm>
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
    : file_(std::move(file)), entries_(std::move(entries)), firstPageId_(firstPageId),
      lastPageId_(lastPageId), cacheOwner_(ColumnCache::nextOwner()) {
  entries_.shrink_to_fit();
  for (size_t i = 0; i < entries_.size(); ++i)
    if (i == 0 || entries_[i].termId != entries_[i - 1].termId) ++termCount_;
}

std::pair<size_t, size_t> StoredPostings::range(uint32_t termId) const {
  const auto byTerm = [](const Entry& e, uint32_t id) { return e.termId < id; };
  const auto first = std::lower_bound(entries_.begin(), entries_.end(), termId, byTerm);
  auto end = first;
  while (end != entries_.end() && end->termId == termId) ++end;
  return {static_cast<size_t>(first - entries_.begin()), static_cast<size_t>(end - entries_.begin())};
}

bool StoredPostings::contains(uint32_t termId) const {
  const auto [first, end] = range(termId);
  return first != end;
}

std::vector<uint32_t> StoredPostings::termIds() const {
  std::vector<uint32_t> ids;
  ids.reserve(termCount_);
  for (const Entry& e : entries_)
    if (ids.empty() || ids.back() != e.termId) ids.push_back(e.termId);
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
  readEntry(entries_[first], *column);
  for (size_t i = first + 1; i < end; ++i) {
    PostingColumn piece;
    readEntry(entries_[i], piece);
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
