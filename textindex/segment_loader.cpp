// Loading a segment folder (layout and damage rules in index_format.h).
//
// Two kinds of damage are told apart:
//   * a torn tail: a record, block or batch that cannot be read whole before
//     the end of its file. It is dropped and everything before it is kept;
//   * an inconsistent segment: complete records that break an invariant of
//     SealedSegmentReader. The whole segment is refused (null, one line on
//     standard error): its data cannot be trusted and must not be served.

#include <algorithm>
#include <fstream>
#include <iostream>
#include <limits>
#include <span>
#include <string>

#include "textindex/binary_io.h"
#include "textindex/index_format.h"
#include "platform/file_stamp.h"
#include "textindex/sealed_segment.h"
#include "textindex/segment_summary.h"
#include "textindex/stored_postings.h"

namespace fmt = velq::index_format;

namespace {

// Smallest encoding of one term entry of a posting batch: id, flag, an empty
// id vector, and a positions block of a count and three empty vectors.
constexpr uint64_t kMinTermEntryBytes = 4 + 1 + 4 + 4 + 4 + 4 + 4;
// Positions are int32, so no page holds more tokens than this.
constexpr uint64_t kMaxPageLength = uint64_t{1} << 31;

enum class Read { kOk, kTorn, kBad };

// Bytes first looked at for one term entry; more are read when it is longer.
constexpr uint64_t kFirstLook = uint64_t{64} << 10;
// What one read of a postings file takes at least (while the file goes on).
constexpr uint64_t kPieceBytes = uint64_t{4} << 20;

// A file read forward in pieces of at least kPieceBytes, so that a load
// neither reads entry by entry nor holds the whole file.
class ForwardReader {
 public:
  ForwardReader(const velq::platform::ReadOnlyFile& file, uint64_t size) : file_(file), size_(size) {}

  // The bytes from offset on that are held, at least min(want, what the file
  // holds from offset) of them; empty when a read fails or offset is at the end.
  std::span<const uint8_t> at(uint64_t offset, uint64_t want) {
    if (offset >= size_) return {};
    want = std::min(want, size_ - offset);
    if (offset < start_ || offset + want > start_ + buffer_.size()) {
      const uint64_t length = std::min(std::max(want, kPieceBytes), size_ - offset);
      buffer_.resize(length);
      if (!file_.readAt(offset, length, reinterpret_cast<char*>(buffer_.data()))) {
        buffer_.clear();
        start_ = 0;
        return {};
      }
      start_ = offset;
    }
    return {buffer_.data() + (offset - start_), buffer_.size() - (offset - start_)};
  }

 private:
  const velq::platform::ReadOnlyFile& file_;
  uint64_t size_;
  uint64_t start_ = 0;
  std::vector<uint8_t> buffer_;
};

}  // namespace

// Reads the four files of one folder into a fresh segment.
struct SegmentLoader {
  std::string dir;
  bool offloaded = false;
  std::shared_ptr<SealedSegmentReader> segment = std::make_shared<SealedSegmentReader>();
  std::string problem;  // why the segment is refused
  // Leave the postings in the file, keeping only where each entry lies.
  bool postingsOnDisk = false;
  struct StoredEntry {
    velq::StoredPostings::Entry place;
    int32_t firstId = 0;
    int32_t lastId = 0;
  };
  std::vector<StoredEntry> stored;
  std::string missingPages;  // the first posting naming a missing page
  bool tooLargeForDisk = false;  // an entry too large to be left on disk
  // With postings on disk and text not offloaded: page text is read through
  // this descriptor, and the segment still counts as resident (mergeable).
  std::shared_ptr<const velq::platform::ReadOnlyFile> forwardFile;
  // The postings file left on disk, and the page ids of its entry at hand.
  std::shared_ptr<const velq::platform::ReadOnlyFile> file;
  std::vector<int32_t> scratchIds;
  // What a full check found, for the folder's summary (postings on disk).
  std::vector<velq::SegmentSummary::Page> summaryPages;

  bool refuse(std::string why) {
    problem = std::move(why);
    return false;
  }
  Read bad(std::string why) {
    problem = std::move(why);
    return Read::kBad;
  }

  // False when the file cannot be opened or the segment must be refused.
  bool readMetadataFile() {
    // Only opened: the magic and count are not checked (index_format.h).
    std::ifstream in(fmt::segmentMetadataPath(dir), std::ios::binary);
    return static_cast<bool>(in);
  }

  std::shared_ptr<velq::OffloadedRecords> pageRecords;  // of the pages left on disk
  Read readPageRecord(std::istream& in, uint64_t fileSize, uint64_t& left, int64_t& previousId,
                      const std::string& path) {
    uint64_t budget = left;
    const uint64_t recordStart = fileSize - left;
    int32_t pageId = 0, metaId = 0, pageNumber = 0;
    uint64_t length = 0;
    uint8_t codec = 0;
    uint32_t rawSize = 0, storedSize = 0;
    std::string stored;
    if (!BinaryIO::readValue(in, pageId, budget) || !BinaryIO::readValue(in, length, budget) ||
        !BinaryIO::readValue(in, metaId, budget) || !BinaryIO::readValue(in, codec, budget) ||
        !BinaryIO::readValue(in, rawSize, budget) || !BinaryIO::readValue(in, storedSize, budget))
      return Read::kTorn;
    const bool leaveText = offloaded || forwardFile;
    const bool bodyRead = leaveText ? BinaryIO::skipBytes(in, storedSize, budget)
                                    : readExactly(in, storedSize, stored, budget);
    if (!bodyRead || !BinaryIO::readValue(in, pageNumber, budget)) return Read::kTorn;
    left = budget;

    if (pageId < 0 || pageId <= previousId)
      return bad("page ids not ascending at page " + std::to_string(pageId));
    if (codec > 1) return bad("unknown codec of page " + std::to_string(pageId));
    if (codec == 0 && rawSize != storedSize)
      return bad("raw size of page " + std::to_string(pageId));
    if (length > kMaxPageLength)
      return bad("length of page " + std::to_string(pageId));
    previousId = pageId;

    const velq::SegmentSummary::Page record{pageId, length, metaId, pageNumber, codec, rawSize, storedSize};
    if (leaveText) {
      addPage(record, recordStart + fmt::kPageRecordHeaderSize, path);
    } else {
      Document page;
      page.id = metaId;
      page.pageNumber = pageNumber;
      page.codec = codec;
      page.rawSize = rawSize;
      page.storedText = std::move(stored);
      segment->documents_.emplace(pageId, std::move(page));
      segment->lengths_.emplace(pageId, length);
    }
    pageIds.push_back(pageId);
    if (postingsOnDisk) summaryPages.push_back(record);
    return Read::kOk;
  }

  static bool readExactly(std::istream& in, uint32_t size, std::string& out, uint64_t& budget) {
    if (size > budget) return false;
    out.assign(size, '\0');
    in.read(out.data(), static_cast<std::streamsize>(size));
    if (static_cast<uint64_t>(in.gcount()) != size) return false;
    budget -= size;
    return true;
  }

  bool readForwardIndex() {
    const std::string path = fmt::forwardIndexPath(dir);
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    if (postingsOnDisk && !offloaded) {
      forwardFile = velq::platform::ReadOnlyFile::open(path);
      if (!forwardFile) return false;
    }
    const uint64_t fileSize = BinaryIO::bytesRemaining(in);
    uint64_t left = fileSize;
    int64_t previousId = -1;
    while (left > 0) {
      const Read r = readPageRecord(in, fileSize, left, previousId, path);
      if (r == Read::kBad) return false;
      if (r == Read::kTorn) break;
    }
    buildPageBits();
    return true;
  }

  // Page ids read from forward_index, ascending (readPageRecord refuses
  // anything else), and a bit per id of their range when that range is not
  // sparse: checking every posting against the pages then costs no hashing.
  std::vector<int32_t> pageIds;
  std::vector<uint64_t> pageBits;
  bool pagesContiguous = false;  // pageIds fill their range
  void buildPageBits() {
    if (pageIds.empty()) return;
    const uint64_t width = uint64_t(int64_t{pageIds.back()} - pageIds.front()) + 1;
    pagesContiguous = width == pageIds.size();
    if (width > 64 * pageIds.size()) return;
    pageBits.assign((width + 63) / 64, 0);
    for (int32_t id : pageIds) {
      const uint64_t bit = uint64_t(int64_t{id} - pageIds.front());
      pageBits[bit / 64] |= uint64_t{1} << (bit % 64);
    }
  }
  bool hasPage(int32_t id) const {
    if (pageBits.empty()) return segment->documents_.find(id) != segment->documents_.end();
    if (id < pageIds.front() || id > pageIds.back()) return false;
    const uint64_t bit = uint64_t(int64_t{id} - pageIds.front());
    return (pageBits[bit / 64] >> (bit % 64)) & 1;
  }

  bool readDocMeta() {
    const std::string path = fmt::docMetaPath(dir);
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    const uint64_t fileSize = BinaryIO::bytesRemaining(in);
    uint64_t left = fileSize;
    while (left > 0) {
      uint64_t budget = left;
      DocumentMeta meta;
      const bool read = offloaded ? velq::readMetaStub(in, meta, budget)
                                  : velq::readMetaRecord(in, meta, budget);
      if (!read) break;  // torn tail
      if (offloaded) {
        const uint64_t recordStart = fileSize - left;
        meta.offloaded = std::make_shared<Document::OffloadedRecord>(
            path, recordStart, static_cast<uint32_t>(left - budget));
      }
      left = budget;
      // A later record of the same file replaces an earlier one.
      const int32_t id = meta.id;
      segment->metas_.insert_or_assign(id, std::move(meta));
    }
    return true;
  }

  // One term entry of a batch into column. kBad only for complete bytes that
  // cannot be right.
  Read readTermEntry(std::istream& in, uint64_t& budget, uint32_t& termId, PostingColumn& column) {
    switch (velq::readTermEntry(in, budget, termId, column, problem)) {
      case velq::TermEntryRead::kOk: return Read::kOk;
      case velq::TermEntryRead::kTorn:
      case velq::TermEntryRead::kShort: return Read::kTorn;
      case velq::TermEntryRead::kBad: return Read::kBad;
    }
    return Read::kBad;
  }

  // One batch; appended to the segment's columns only when read whole.
  Read readBatch(std::istream& in, uint64_t& left) {
    uint64_t budget = left;
    uint32_t termCount = 0;
    if (!BinaryIO::readValue(in, termCount, budget)) return Read::kTorn;
    if (uint64_t{termCount} * kMinTermEntryBytes > budget) return Read::kTorn;
    std::vector<std::pair<uint32_t, PostingColumn>> entries;
    entries.reserve(termCount);
    for (uint32_t i = 0; i < termCount; ++i) {
      entries.emplace_back();
      const Read r = readTermEntry(in, budget, entries.back().first, entries.back().second);
      if (r != Read::kOk) return r;
    }
    left = budget;
    for (auto& [termId, column] : entries) {
      if (column.pageCount() == 0) continue;
      auto [it, inserted] = segment->postings_.try_emplace(termId, std::move(column));
      // A term recurring in a later batch continues its column; its pages
      // must come after the ones already read.
      if (!inserted && !it->second.appendColumn(column))
        return bad("postings of term " + std::to_string(termId) + " out of order");
    }
    return Read::kOk;
  }

  // The postings file for postings left on disk, read forward in large
  // pieces: every entry is checked in place as the in-memory load checks it
  // (checkTermEntry), and only where it lies is kept. A batch counts only
  // when read whole.
  bool readInvertedIndexOnDisk() {
    file = velq::platform::ReadOnlyFile::open(fmt::invertedIndexPath(dir));
    if (!file) return false;
    const uint64_t fileSize = file->currentSize();
    ForwardReader reader(*file, fileSize);
    uint64_t at = 0;
    while (at < fileSize) {
      const Read r = readBatchOnDisk(reader, fileSize, at);
      if (r == Read::kBad) return false;
      if (r == Read::kTorn) break;
    }
    return true;
  }

  Read readBatchOnDisk(ForwardReader& reader, uint64_t fileSize, uint64_t& batchAt) {
    uint64_t at = batchAt;
    std::span<const uint8_t> bytes = reader.at(at, 4);
    if (bytes.size() < 4) return Read::kTorn;
    const uint32_t termCount = uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 |
                               uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
    at += 4;
    if (uint64_t{termCount} * kMinTermEntryBytes > fileSize - at) return Read::kTorn;
    std::vector<StoredEntry> batch;
    batch.reserve(termCount);
    std::string missing;
    std::vector<int32_t>& ids = scratchIds;
    for (uint32_t i = 0; i < termCount; ++i) {
      uint32_t termId = 0;
      uint64_t size = 0;
      velq::TermEntryRead r = velq::TermEntryRead::kShort;
      for (uint64_t want = kFirstLook; r == velq::TermEntryRead::kShort; want *= 2) {
        bytes = reader.at(at, want);
        if (bytes.empty()) return Read::kTorn;  // a read that fails ends what can be read
        r = velq::checkTermEntry(bytes, fileSize - at, termId, size, ids, problem);
        if (r == velq::TermEntryRead::kShort) want = std::max<uint64_t>(want, bytes.size());
      }
      if (r == velq::TermEntryRead::kTorn) return Read::kTorn;
      if (r == velq::TermEntryRead::kBad) return Read::kBad;
      const uint64_t entryAt = at;
      at += size;
      if (ids.empty()) continue;
      if (size > std::numeric_limits<uint32_t>::max()) {
        tooLargeForDisk = true;
        return bad("term entry too large to leave on disk");
      }
      if (missing.empty()) {
        // Ids ascend: with no gap in the segment's pages, the ends tell.
        const bool inside = !pageIds.empty() && ids.front() >= pageIds.front() && ids.back() <= pageIds.back();
        if (!(inside && pagesContiguous))
          for (int32_t id : ids)
            if (!hasPage(id)) {
              missing = "term " + std::to_string(termId) + " names missing page " + std::to_string(id);
              break;
            }
      }
      StoredEntry entry;
      entry.place = {entryAt, termId, static_cast<uint32_t>(size)};
      entry.firstId = ids.front();
      entry.lastId = ids.back();
      batch.push_back(entry);
    }
    batchAt = at;
    if (missingPages.empty()) missingPages = std::move(missing);
    if (stored.empty()) stored = std::move(batch);
    else stored.insert(stored.end(), batch.begin(), batch.end());
    return Read::kOk;
  }

  bool readInvertedIndex() {
    std::ifstream in(fmt::invertedIndexPath(dir), std::ios::binary);
    if (!in) return false;
    const uint64_t fileSize = BinaryIO::bytesRemaining(in);
    uint64_t left = fileSize;
    while (left > 0) {
      const Read r = readBatch(in, left);
      if (r == Read::kBad) return false;
      if (r == Read::kTorn) break;
    }
    return true;
  }

  // The entries of postings left on disk, sorted by term; a term's pieces
  // from several batches must ascend like the columns they join.
  bool finishStoredPostings() {
    const auto byTerm = [](const StoredEntry& a, const StoredEntry& b) {
      return a.place.termId < b.place.termId;
    };
    // One batch is written in term order: no sort (and no sort buffer).
    if (!std::is_sorted(stored.begin(), stored.end(), byTerm))
      std::stable_sort(stored.begin(), stored.end(), byTerm);
    for (size_t i = 1; i < stored.size(); ++i)
      if (stored[i].place.termId == stored[i - 1].place.termId &&
          stored[i].firstId <= stored[i - 1].lastId)
        return refuse("postings of term " + std::to_string(stored[i].place.termId) + " out of order");
    if (!missingPages.empty()) return refuse(missingPages);
    return true;
  }

  // Every posting must name a page the segment holds.
  bool checkPostingPages() {
    std::vector<int32_t> ids;
    for (const auto& [termId, column] : segment->postings_) {
      ids.clear();
      if (!column.appendPageIds(ids)) return refuse("undecodable postings of term " + std::to_string(termId));
      for (int32_t id : ids)
        if (!hasPage(id))
          return refuse("term " + std::to_string(termId) + " names missing page " + std::to_string(id));
    }
    return true;
  }

  // A page record as read or as summarised.
  void addPage(const velq::SegmentSummary::Page& record, uint64_t textOffset, const std::string& path) {
    Document page;
    page.id = record.metaId;
    page.pageNumber = record.pageNumber;
    page.codec = record.codec;
    page.rawSize = record.rawSize;
    // Read by path when offloaded, else through the segment's descriptor.
    if (!pageRecords)
      pageRecords = velq::OffloadedRecords::create(offloaded ? path : std::string(),
                                                   offloaded ? nullptr : forwardFile);
    page.offloaded = pageRecords->add(textOffset, record.storedSize, record.codec, record.rawSize);
    segment->documents_.emplace(record.pageId, std::move(page));
    segment->lengths_.emplace(record.pageId, record.length);
  }

  // The segment built from the folder's summary, when there is one and the
  // files it describes still carry its stamps; the files are opened before
  // their stamps are compared, so the ones read are the ones summarised.
  bool openFromSummary(std::vector<velq::StoredPostings::Entry>& entries) {
    std::optional<velq::SegmentSummary> summary = velq::readSegmentSummary(dir);
    if (!summary || !readMetadataFile()) return false;
    const std::string forwardPath = fmt::forwardIndexPath(dir);
    file = velq::platform::ReadOnlyFile::open(fmt::invertedIndexPath(dir));
    if (!offloaded) forwardFile = velq::platform::ReadOnlyFile::open(forwardPath);
    if (!file || (!offloaded && !forwardFile) ||
        velq::platform::file_stamp(forwardPath) != summary->forward ||
        velq::platform::file_stamp(fmt::invertedIndexPath(dir)) != summary->inverted) {
      file.reset();
      forwardFile.reset();
      return false;
    }
    const std::vector<uint64_t> offsets = velq::pageTextOffsets(summary->pages);
    segment->documents_.reserve(summary->pages.size());
    segment->lengths_.reserve(summary->pages.size());
    for (size_t i = 0; i < summary->pages.size(); ++i) addPage(summary->pages[i], offsets[i], forwardPath);
    if (!readDocMeta()) {
      segment = std::make_shared<SealedSegmentReader>();
      pageRecords.reset();
      file.reset();
      forwardFile.reset();
      return false;
    }
    entries = std::move(summary->entries);
    return true;
  }

  // Keeps what the full check found beside the files, when their stamps
  // (taken before they were read) are settled.
  void writeSummary(const std::optional<velq::platform::FileStamp>& forward,
                    const std::optional<velq::platform::FileStamp>& inverted,
                    const std::vector<velq::StoredPostings::Entry>& entries) {
    if (!forward || !inverted || !velq::platform::stamp_is_settled(*forward) ||
        !velq::platform::stamp_is_settled(*inverted))
      return;
    velq::SegmentSummary summary;
    summary.forward = *forward;
    summary.inverted = *inverted;
    summary.pages = std::move(summaryPages);
    summary.entries = entries;
    velq::writeSegmentSummary(dir, summary);
  }

  std::shared_ptr<SealedSegmentReader> run() {
    std::vector<velq::StoredPostings::Entry> entries;
    bool summarised = postingsOnDisk && openFromSummary(entries);
    if (!summarised) {
      std::optional<velq::platform::FileStamp> forwardStamp, invertedStamp;
      if (postingsOnDisk) {
        forwardStamp = velq::platform::file_stamp(fmt::forwardIndexPath(dir));
        invertedStamp = velq::platform::file_stamp(fmt::invertedIndexPath(dir));
      }
      const bool ok = readMetadataFile() && readForwardIndex() && readDocMeta() &&
                      (postingsOnDisk ? readInvertedIndexOnDisk() : readInvertedIndex()) &&
                      (postingsOnDisk ? finishStoredPostings() : checkPostingPages());
      if (!ok) {
        // One write: folders may be read on several threads at once.
        if (!problem.empty() && !tooLargeForDisk)
          std::cerr << ("[Index] segment " + dir + " refused: " + problem + "\n");
        return nullptr;
      }
      if (postingsOnDisk) {
        entries.reserve(stored.size());
        for (const StoredEntry& e : stored) entries.push_back(e.place);
        std::vector<StoredEntry>().swap(stored);
        writeSummary(forwardStamp, invertedStamp, entries);
      }
    }
    segment->hasOffloadedPages_ = offloaded && !segment->documents_.empty();
    segment->computeStats();
    segment->openedFromSummary_ = summarised;
    if (postingsOnDisk)
      segment->storedPostings_ = std::make_shared<const velq::StoredPostings>(
          std::move(file), std::move(entries), segment->firstPageId_, segment->lastPageId_);
    return std::move(segment);
  }
};

std::shared_ptr<SealedSegmentReader> SealedSegmentReader::load_from_directory(const std::string& dir) {
  SegmentLoader loader;
  loader.dir = dir;
  return loader.run();
}

std::shared_ptr<SealedSegmentReader> SealedSegmentReader::load_from_directory_offloaded(
    const std::string& dir) {
  SegmentLoader loader;
  loader.dir = dir;
  loader.offloaded = true;
  return loader.run();
}

std::shared_ptr<SealedSegmentReader> SealedSegmentReader::open_from_directory(const std::string& dir,
                                                                            bool offloaded) {
  SegmentLoader loader;
  loader.dir = dir;
  loader.offloaded = offloaded;
  loader.postingsOnDisk = true;
  std::shared_ptr<SealedSegmentReader> segment = loader.run();
  if (segment || !loader.tooLargeForDisk) return segment;
  // A column beyond what an entry's place can record is read whole.
  loader = SegmentLoader{};
  loader.dir = dir;
  loader.offloaded = offloaded;
  return loader.run();
}
