/*
 * Encodes, decodes, reads and writes a segment folder's load summary: the stamps of the forward
 * and postings files, plus every page record and stored-postings entry that a full check found.
 * The file is a magic, a payload length and a checksum, followed by the payload. In the payload,
 * stamps are fixed 8-byte little-endian values; pages and entries are varints, with page and term
 * ids stored as steps from the previous id and entry offsets as gaps after the previous entry's
 * end. Decoding refuses any payload whose checksum, counts or ranges break what the loader
 * enforces, or whose pages and entries do not fit the recorded file sizes. pageTextOffsets
 * recovers each page's text position from record sizes alone.
 */
#include "textindex/segment_summary.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

#include "platform/read_only_file.h"
#include "textindex/index_format.h"

namespace velq {
namespace {

namespace fmt = index_format;

constexpr char kSummaryMagic[8] = {'V', 'Q', 'L', 'S', 'U', 'M', '0', '1'};
// Eight bytes of magic, then the payload length and the checksum as two u64.
constexpr size_t kHeaderSize = 24;
// Bytes of one forward record besides its text: the fixed header before the text and the int32
// page number after it.
constexpr uint64_t kRecordHeaderAndTrailer = fmt::kPageRecordHeaderSize + sizeof(int32_t);
// Bounds of one page record the loader enforces (positions are int32).
constexpr uint64_t kMaxPageLength = uint64_t{1} << 31;

std::string summaryPath(const std::string& segmentDir) { return segmentDir + "/" + fmt::kLoadSummaryFile; }

// Little-endian whatever the host, matching Cursor::u64.
void putU64(std::string& out, uint64_t value) {
  char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  out.append(bytes, 8);
}

// Seven bits per byte, low bits first, high bit set on every byte but the last: 300 is written as
// 0xAC 0x02.
void putVarint(std::string& out, uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

// Maps signed values to small unsigned ones so negative ids stay short as varints: 0 to 0, -1 to
// 1, 1 to 2, -2 to 3.
uint64_t zigzag(int64_t value) { return (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63); }
int64_t unzigzag(uint64_t value) { return static_cast<int64_t>(value >> 1) ^ -static_cast<int64_t>(value & 1); }

void putStamp(std::string& out, const platform::FileStamp& stamp) {
  putU64(out, stamp.inode);
  putU64(out, stamp.size);
  putU64(out, static_cast<uint64_t>(stamp.modifiedNs));
  putU64(out, static_cast<uint64_t>(stamp.changedNs));
}

// Bounds-checked reads over the payload; each returns false rather than reading past the end.
class Cursor {
 public:
  explicit Cursor(std::string_view bytes) : at_(bytes.data()), end_(bytes.data() + bytes.size()) {}

  bool u64(uint64_t& value) {
    if (end_ - at_ < 8) return false;
    value = 0;
    for (int i = 0; i < 8; ++i) value |= uint64_t{static_cast<uint8_t>(at_[i])} << (8 * i);
    at_ += 8;
    return true;
  }
  bool byte(uint8_t& value) {
    if (at_ == end_) return false;
    value = static_cast<uint8_t>(*at_++);
    return true;
  }
  bool varint(uint64_t& value) {
    value = 0;
    for (int shift = 0; shift < 64 && at_ != end_; shift += 7) {
      const auto b = static_cast<uint8_t>(*at_++);
      value |= uint64_t{b & 0x7Fu} << shift;
      if ((b & 0x80) == 0) return shift < 63 || b <= 1;
    }
    return false;
  }
  bool stamp(platform::FileStamp& s) {
    uint64_t modified = 0, changed = 0;
    if (!u64(s.inode) || !u64(s.size) || !u64(modified) || !u64(changed)) return false;
    s.modifiedNs = static_cast<int64_t>(modified);
    s.changedNs = static_cast<int64_t>(changed);
    return true;
  }
  bool atEnd() const { return at_ == end_; }
  size_t left() const { return static_cast<size_t>(end_ - at_); }

 private:
  const char* at_;
  const char* end_;
};

// A checksum that catches torn and changed bytes (not an adversary: anyone
// who can write the summary can write the files it describes).
uint64_t payloadChecksum(std::string_view bytes) {
  constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
  uint64_t h = 0x243F6A8885A308D3ull ^ bytes.size();
  size_t i = 0;
  // Whole 8-byte words are mixed in host byte order, then the leftover bytes one at a time; the
  // length is folded into the seed.
  for (; i + 8 <= bytes.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    h = (h ^ word) * kMul;
    h ^= h >> 29;
  }
  for (; i < bytes.size(); ++i) h = (h ^ static_cast<uint8_t>(bytes[i])) * kMul;
  h ^= h >> 32;
  return h * kMul ^ (h >> 29);
}

bool decodePayload(std::string_view payload, SegmentSummary& out) {
  Cursor in(payload);
  if (!in.stamp(out.forward) || !in.stamp(out.inverted)) return false;

  uint64_t count = 0;
  // Every record takes at least 7 bytes, every entry 3: counts are checked
  // against what is left before anything is sized by them.
  if (!in.varint(count) || count > in.left() / 7) return false;
  out.pages.resize(count);
  int64_t previousId = -1;
  uint64_t forwardBytes = 0;
  for (SegmentSummary::Page& page : out.pages) {
    uint64_t step = 0, length = 0, metaId = 0, pageNumber = 0, rawSize = 0, storedSize = 0;
    if (!in.varint(step) || !in.varint(length) || !in.varint(metaId) || !in.varint(pageNumber) ||
        !in.byte(page.codec) || !in.varint(rawSize) || !in.varint(storedSize))
      return false;
    // Each id is the previous one plus one plus its step, so ids strictly ascend: steps 0 then 2
    // give ids 0 and 3. Capping the step at 2^32 keeps the sum from overflowing, and any capped
    // step lands beyond int32 and is refused below.
    const int64_t id = previousId + 1 + static_cast<int64_t>(std::min<uint64_t>(step, uint64_t{1} << 32));
    const int64_t meta = unzigzag(metaId), number = unzigzag(pageNumber);
    // The bounds readPageRecord enforces, plus range checks for the narrowing casts below.
    if (id > std::numeric_limits<int32_t>::max() || length > kMaxPageLength || page.codec > 1 ||
        rawSize > std::numeric_limits<uint32_t>::max() || storedSize > std::numeric_limits<uint32_t>::max() ||
        (page.codec == 0 && rawSize != storedSize) || meta < std::numeric_limits<int32_t>::min() ||
        meta > std::numeric_limits<int32_t>::max() || number < std::numeric_limits<int32_t>::min() ||
        number > std::numeric_limits<int32_t>::max())
      return false;
    page.pageId = static_cast<int32_t>(id);
    page.length = length;
    page.metaId = static_cast<int32_t>(meta);
    page.pageNumber = static_cast<int32_t>(number);
    page.rawSize = static_cast<uint32_t>(rawSize);
    page.storedSize = static_cast<uint32_t>(storedSize);
    previousId = id;
    // Summed record sizes may not exceed the forward file's size in its stamp, so every text range
    // recovered from these records lies within that file.
    forwardBytes += kRecordHeaderAndTrailer + storedSize;
    if (forwardBytes > out.forward.size) return false;
  }

  if (!in.varint(count) || count > in.left() / 3) return false;
  out.entries.resize(count);
  uint64_t termId = 0, end = 0;
  bool first = true;
  for (StoredPostings::Entry& entry : out.entries) {
    uint64_t step = 0, gap = 0, size = 0;
    if (!in.varint(step) || !in.varint(gap) || !in.varint(size) ||
        step > std::numeric_limits<uint32_t>::max())
      return false;
    // The first step is the term id itself and later ones are increases, so term ids never
    // descend; repeats are allowed for a term split across batches.
    termId = first ? step : termId + step;
    first = false;
    // Each offset is the previous entry's end plus a gap, so entries ascend without overlap, and
    // each must end within the postings file: with file size 100, end 40 and gap 10, a size of 60
    // is refused because only 50 bytes remain.
    if (termId > std::numeric_limits<uint32_t>::max() || size == 0 ||
        size > std::numeric_limits<uint32_t>::max() || gap > out.inverted.size ||
        size > out.inverted.size - std::min(out.inverted.size, end + gap))
      return false;
    entry.termId = static_cast<uint32_t>(termId);
    entry.offset = end + gap;
    entry.size = static_cast<uint32_t>(size);
    end = entry.offset + size;
  }
  // Bytes left after the last entry make the payload invalid.
  return in.atEnd();
}

}  // namespace

std::string encodeSegmentSummary(const SegmentSummary& summary) {
  std::string payload;
  payload.reserve(64 + summary.pages.size() * 12 + summary.entries.size() * 5);
  putStamp(payload, summary.forward);
  putStamp(payload, summary.inverted);
  putVarint(payload, summary.pages.size());
  int64_t previousId = -1;
  for (const SegmentSummary::Page& page : summary.pages) {
    // The inverse of the decode's id step, which only holds for pages handed in ascending id
    // order.
    putVarint(payload, static_cast<uint64_t>(int64_t{page.pageId} - previousId - 1));
    putVarint(payload, page.length);
    putVarint(payload, zigzag(page.metaId));
    putVarint(payload, zigzag(page.pageNumber));
    payload.push_back(static_cast<char>(page.codec));
    putVarint(payload, page.rawSize);
    putVarint(payload, page.storedSize);
    previousId = page.pageId;
  }
  putVarint(payload, summary.entries.size());
  uint64_t termId = 0, end = 0;
  for (const StoredPostings::Entry& entry : summary.entries) {
    // Out-of-order entries (never handed in) encode as a step no decode takes.
    putVarint(payload, entry.termId >= termId ? entry.termId - termId : uint64_t{1} << 40);
    putVarint(payload, entry.offset - end);
    putVarint(payload, entry.size);
    termId = entry.termId;
    end = entry.offset + entry.size;
  }
  std::string bytes(kSummaryMagic, sizeof kSummaryMagic);
  putU64(bytes, payload.size());
  putU64(bytes, payloadChecksum(payload));
  bytes += payload;
  return bytes;
}

std::optional<SegmentSummary> decodeSegmentSummary(std::string_view bytes) {
  if (bytes.size() < kHeaderSize || std::memcmp(bytes.data(), kSummaryMagic, sizeof kSummaryMagic) != 0)
    return std::nullopt;
  // With at least 24 bytes this 16-byte view always holds both fields, so the two reads below
  // cannot fail.
  Cursor header(bytes.substr(sizeof kSummaryMagic, 16));
  uint64_t length = 0, checksum = 0;
  header.u64(length);
  header.u64(checksum);
  const std::string_view payload = bytes.substr(kHeaderSize);
  if (length != payload.size() || checksum != payloadChecksum(payload)) return std::nullopt;
  SegmentSummary summary;
  if (!decodePayload(payload, summary)) return std::nullopt;
  return summary;
}

// Each record spans header, text and trailer, and its text follows its header: with header size H
// and stored sizes 10 then 5, the offsets are H and 2H + 14.
std::vector<uint64_t> pageTextOffsets(const std::vector<SegmentSummary::Page>& pages) {
  std::vector<uint64_t> offsets;
  offsets.reserve(pages.size());
  uint64_t recordStart = 0;
  for (const SegmentSummary::Page& page : pages) {
    offsets.push_back(recordStart + fmt::kPageRecordHeaderSize);
    recordStart += kRecordHeaderAndTrailer + page.storedSize;
  }
  return offsets;
}

std::optional<SegmentSummary> readSegmentSummary(const std::string& segmentDir) {
  const auto file = platform::ReadOnlyFile::open(summaryPath(segmentDir));
  if (!file) return std::nullopt;
  // The whole file is read at once; a failed read yields no summary.
  std::string bytes(file->currentSize(), '\0');
  if (!file->readAt(0, bytes.size(), bytes.data())) return std::nullopt;
  return decodeSegmentSummary(bytes);
}

bool writeSegmentSummary(const std::string& segmentDir, const SegmentSummary& summary) {
  const std::string bytes = encodeSegmentSummary(summary);
  const std::string path = summaryPath(segmentDir);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out && out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())) && out.flush()) return true;
  }
  // On a failed write the file is removed, so a partial summary is not left beside the segment.
  removeSegmentSummary(segmentDir);
  return false;
}

void removeSegmentSummary(const std::string& segmentDir) {
  std::error_code ec;
  // Errors are dropped; readSegmentSummary treats a missing file as no summary.
  std::filesystem::remove(summaryPath(segmentDir), ec);
}

}  // namespace velq
