// SealedSegmentReader: building, reading and writing. Loading lives in
// segment_loader.cpp.

#include "textindex/sealed_segment.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/file_stamp.h"
#include "textindex/binary_io.h"
#include "textindex/index_format.h"
#include "textindex/segment_records.h"
#include "textindex/segment_summary.h"

namespace fmt = velq::index_format;

namespace {

// How long a write waits for its files' stamps to settle before it leaves
// the summary to the next open.
constexpr int kSummaryWaitMs = 50;

template <class Map>
std::vector<typename Map::key_type> sortedKeys(const Map& map) {
  std::vector<typename Map::key_type> keys;
  keys.reserve(map.size());
  for (const auto& entry : map) keys.push_back(entry.first);
  std::sort(keys.begin(), keys.end());
  return keys;
}

// The map's columns in ascending term id, found in one pass over the map.
std::vector<std::pair<uint32_t, const PostingColumn*>> columnsByTermId(const velq::PostingMap& postings) {
  std::vector<std::pair<uint32_t, const PostingColumn*>> columns;
  columns.reserve(postings.size());
  for (const auto& [termId, column] : postings) columns.emplace_back(termId, &column);
  std::sort(columns.begin(), columns.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  return columns;
}

// The stream buffer of a segment file: page records and metas are written a
// few bytes at a time, and the stream's own buffer would pass them to the
// kernel a few kilobytes at a time.
constexpr size_t kWriteBuffer = size_t{1} << 20;

// Creates or truncates path, lets write fill it, and syncs it to disk.
bool writeWholeFile(const std::string& path, const std::function<bool(std::ostream&)>& write) {
  {
    // Outlives the stream, which writes through it until closed.
    std::vector<char> buffer(kWriteBuffer);
    std::ofstream out;
    out.rdbuf()->pubsetbuf(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    out.open(path, std::ios::binary | std::ios::trunc);
    if (!out || !write(out)) return false;
    out.flush();
    if (!out) return false;
  }
  return fmt::syncPath(path);
}

// Where each range of terms starts (a last element: termCount). Term ids
// come in order of first appearance, so the lowest are the most common words
// with the largest entries: ranges start at 16 terms and double every other
// range up to 4096, so that those entries spread over the threads and no one
// range holds much of the file.
std::vector<uint64_t> termRangeStarts(uint64_t termCount) {
  std::vector<uint64_t> starts;
  uint64_t size = 16;
  for (uint64_t begin = 0; begin < termCount;) {
    starts.push_back(begin);
    begin += std::min(size, termCount - begin);
    if (starts.size() % 2 == 0) size = std::min<uint64_t>(size * 2, 4096);
  }
  starts.push_back(termCount);
  return starts;
}

// Builds the entries of a column source's terms on source.threads threads, a
// range of terms at a time, and writes them in term order at `offset` of out
// (where the file stands); the entries' offsets are the file's. Whichever
// thread finishes the lowest range not yet written writes every finished
// range from there on; a thread takes a new range only while the finished
// ranges waiting to be written stay under a few megabytes, which bounds what
// is held at once.
bool writeSourceEntries(const SealedSegmentReader::ColumnSource& source, uint64_t offset,
                        std::ostream& out, std::vector<velq::StoredPostings::Entry>& entries,
                        std::vector<velq::StoredPostings::Entry>& summary) {
  constexpr uint64_t kWaitingBytes = uint64_t{16} << 20;
  struct Range {
    std::string bytes;
    std::vector<velq::StoredPostings::Entry> entries;  // offsets from the range's start
    std::vector<bool> withPages;                       // a load keeps no entry without
    bool finished = false;
  };
  const std::vector<uint64_t> starts = termRangeStarts(source.termCount);
  const size_t rangeCount = starts.size() - 1;
  std::vector<Range> ranges(rangeCount);
  std::mutex mutex;
  std::condition_variable changed;
  size_t next = 0;
  size_t written = 0;
  uint64_t waitingBytes = 0;
  bool failed = false;
  const unsigned threads =
      static_cast<unsigned>(std::clamp<uint64_t>(rangeCount, 1, std::max(source.threads, 1u)));
  std::vector<std::exception_ptr> failures(threads);

  // Writes the finished ranges from `written` on. REQUIRES: mutex held.
  auto writeFinished = [&] {
    for (; written < rangeCount && ranges[written].finished; ++written) {
      Range& range = ranges[written];
      for (size_t i = 0; i < range.entries.size(); ++i) {
        velq::StoredPostings::Entry entry = range.entries[i];
        entry.offset += offset;
        entries.push_back(entry);
        if (range.withPages[i]) summary.push_back(entry);
      }
      out.write(range.bytes.data(), static_cast<std::streamsize>(range.bytes.size()));
      offset += range.bytes.size();
      waitingBytes -= range.bytes.size();
      range = Range{};
    }
    if (!out) failed = true;
  };
  auto work = [&](unsigned thread) {
    try {
      // Columns read from files are read ahead, per thread.
      const velq::SequentialReads reads;
      for (;;) {
        size_t r = 0;
        {
          std::unique_lock lock(mutex);
          changed.wait(lock, [&] { return failed || next == rangeCount || waitingBytes < kWaitingBytes; });
          if (failed || next == rangeCount) return;
          r = next++;
        }
        Range built;
        uint64_t emitted = 0;
        const bool all = source.forRange(starts[r], starts[r + 1], [&](uint32_t termId, const PostingColumn& column) {
          ++emitted;
          const size_t start = built.bytes.size();
          if (!velq::appendTermEntry(built.bytes, termId, column)) return false;
          const uint64_t size = built.bytes.size() - start;
          if (size > std::numeric_limits<uint32_t>::max()) return false;
          built.entries.push_back({start, termId, static_cast<uint32_t>(size)});
          built.withPages.push_back(column.pageCount() > 0);
          return true;
        });
        std::lock_guard lock(mutex);
        if (!all || emitted != starts[r + 1] - starts[r]) failed = true;
        if (failed) {
          changed.notify_all();
          return;
        }
        built.finished = true;
        waitingBytes += built.bytes.size();
        ranges[r] = std::move(built);
        writeFinished();
        changed.notify_all();
      }
    } catch (...) {
      std::lock_guard lock(mutex);
      failures[thread] = std::current_exception();
      failed = true;
      changed.notify_all();
    }
  };
  std::vector<std::thread> helpers;
  try {
    for (unsigned thread = 1; thread < threads; ++thread) helpers.emplace_back(work, thread);
  } catch (const std::system_error&) {
    // Fewer threads: the ones there are take every range.
  }
  work(0);
  for (std::thread& helper : helpers) helper.join();
  for (const std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);
  return !failed && written == rangeCount && static_cast<bool>(out);
}

std::string parentOf(const std::string& dir) {
  const size_t slash = dir.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : dir.substr(0, slash);
}

}  // namespace

std::shared_ptr<SealedSegmentReader> SealedSegmentReader::fromInMemory(velq::PostingMap postings,
                                                                       velq::DocumentMap documents,
                                                                       velq::MetaMap metas,
                                                                       velq::LengthMap lengths) {
  auto segment = std::make_shared<SealedSegmentReader>();
  segment->documents_ = std::move(documents);
  segment->metas_ = std::move(metas);
  segment->lengths_ = std::move(lengths);
  segment->adoptPostings(std::move(postings));
  return segment;
}

void SealedSegmentReader::adoptPostings(velq::PostingMap postings) {
  // Encoded in place: the map's nodes become the segment's.
  postings_ = std::move(postings);
  for (auto it = postings_.begin(); it != postings_.end();) {
    if (it->second.pageCount() == 0) {
      it = postings_.erase(it);
      continue;
    }
    it->second.encodeForSealing();
    ++it;
  }
  computeStats();
}

void SealedSegmentReader::computeStats() {
  int32_t first = std::numeric_limits<int32_t>::max();
  int32_t last = -1;
  for (const auto& entry : documents_) {
    first = std::min(first, entry.first);
    last = std::max(last, entry.first);
  }
  firstPageId_ = documents_.empty() ? 0 : first;
  lastPageId_ = last;
  totalLength_ = 0;
  for (const auto& entry : lengths_) totalLength_ += entry.second;

  denseLengths_.clear();
  const int64_t width = int64_t{lastPageId_} - firstPageId_ + 1;
  if (documents_.empty() || width > 2 * static_cast<int64_t>(documents_.size())) return;
  std::vector<uint32_t> dense(static_cast<size_t>(width), 0);
  for (const auto& [pageId, length] : lengths_) {
    if (pageId < firstPageId_ || pageId > lastPageId_) continue;  // answered by lengths_
    if (length > std::numeric_limits<uint32_t>::max()) return;
    dense[static_cast<size_t>(pageId - firstPageId_)] = static_cast<uint32_t>(length);
  }
  denseLengths_ = std::move(dense);
}

int64_t SealedSegmentReader::maxTermId() const {
  if (storedPostings_) return storedPostings_->maxTermId();
  int64_t highest = -1;
  for (const auto& entry : postings_) highest = std::max<int64_t>(highest, entry.first);
  return highest;
}

std::shared_ptr<const PostingColumn> SealedSegmentReader::findColumn(uint32_t termId, bool keep) const {
  if (storedPostings_) return storedPostings_->column(termId, keep);
  const PostingColumn* column = columnInMemory(termId);
  if (column == nullptr) return nullptr;
  // Shares the segment's column without owning it: the caller holds the
  // segment meanwhile (segment_reader.h).
  return std::shared_ptr<const PostingColumn>(std::shared_ptr<const void>(), column);
}

std::vector<uint32_t> SealedSegmentReader::termIds() const {
  if (storedPostings_) return storedPostings_->termIds();
  std::vector<uint32_t> ids;
  ids.reserve(postings_.size());
  for (const auto& entry : postings_) ids.push_back(entry.first);
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::shared_ptr<const PostingsList> SealedSegmentReader::getPostings(uint32_t termId) const {
  std::shared_ptr<const PostingColumn> column = findColumn(termId);
  if (!column) return nullptr;
  // The list keeps a decoded column alive with it.
  struct Holder {
    std::shared_ptr<const PostingColumn> column;
    PostingsList list;
  };
  auto holder = std::make_shared<Holder>();
  holder->column = std::move(column);
  // Loads validate every block, so this only fails on a column built in
  // memory with a fault; a null result then reads as "no postings".
  if (!holder->list.appendColumn(*holder->column) || holder->list.pageIds.empty()) return nullptr;
  return std::shared_ptr<const PostingsList>(holder, &holder->list);
}

const Document* SealedSegmentReader::getDocument(int32_t pageId) const {
  const auto it = documents_.find(pageId);
  return it == documents_.end() ? nullptr : &it->second;
}

const DocumentMeta* SealedSegmentReader::getDocumentMeta(int32_t metaId) const {
  const auto it = metas_.find(metaId);
  if (it == metas_.end()) return nullptr;
  velq::ensureMetaLoaded(it->second);
  return &it->second;
}

uint64_t SealedSegmentReader::getDocLength(int32_t pageId) const {
  const int64_t offset = int64_t{pageId} - firstPageId_;
  if (offset >= 0 && offset < static_cast<int64_t>(denseLengths_.size()))
    return denseLengths_[static_cast<size_t>(offset)];
  const auto it = lengths_.find(pageId);
  return it == lengths_.end() ? 0 : it->second;
}

void SealedSegmentReader::collectAllDocIds(std::vector<int32_t>& out) const {
  out.reserve(out.size() + documents_.size());
  for (const auto& entry : documents_) out.push_back(entry.first);
}

bool SealedSegmentReader::write_to_directory(const std::string& dir) const {
  return write_to_directory(dir, nullptr);
}

bool SealedSegmentReader::write_to_directory(const std::string& dir, WrittenLayout* layout,
                                             const ColumnSource* source) const {
  WrittenLayout written;
  std::vector<velq::StoredPostings::Entry> summaryEntries;
  auto fail = [&dir](const char* what) {
    std::cerr << "[Index] ERROR: cannot write segment " << dir << " (" << what << ")\n";
    return false;
  };
  // The segment's own columns, in ascending term id, when no source stands
  // in for them.
  ColumnSource own;
  std::vector<uint32_t> storedTerms;
  std::vector<std::pair<uint32_t, const PostingColumn*>> held;
  if (source == nullptr && storedPostings_) {
    storedTerms = termIds();
    own.termCount = storedTerms.size();
    own.forRange = [&](uint64_t begin, uint64_t end, const ColumnSource::Emit& emit) {
      for (uint64_t i = begin; i < end; ++i) {
        const std::shared_ptr<const PostingColumn> column = storedPostings_->column(storedTerms[i], false);
        if (!column || !emit(storedTerms[i], *column)) return false;
      }
      return true;
    };
  } else if (source == nullptr) {
    held = columnsByTermId(postings_);
    own.termCount = held.size();
    own.forRange = [&](uint64_t begin, uint64_t end, const ColumnSource::Emit& emit) {
      for (uint64_t i = begin; i < end; ++i)
        if (!emit(held[i].first, *held[i].second)) return false;
      return true;
    };
  }
  const ColumnSource& columns = source != nullptr ? *source : own;
  const uint64_t termCount = columns.termCount;
  if (documents_.size() > std::numeric_limits<uint32_t>::max() ||
      termCount > std::numeric_limits<uint32_t>::max())
    return fail("too large");
  if (!fmt::createDirectories(dir)) return fail("folder");

  // The postings file, the largest, is written on a thread of its own while
  // this one writes the other three (a large segment's).
  bool postingsWritten = false;
  std::exception_ptr postingsFailure;
  auto writePostings = [&] {
    try {
      postingsWritten = writeWholeFile(fmt::invertedIndexPath(dir), [&](std::ostream& out) {
        std::string head;
        BinaryIO::appendValue(head, static_cast<uint32_t>(termCount));
        out.write(head.data(), static_cast<std::streamsize>(head.size()));
        return writeSourceEntries(columns, head.size(), out, written.terms, summaryEntries);
      });
    } catch (...) {
      postingsFailure = std::current_exception();
    }
  };
  // A small segment (a realtime seal of a few pages) is not worth a thread.
  constexpr uint64_t kTermsForOwnThread = 4096;
  std::thread postingsWriter;
  if (termCount >= kTermsForOwnThread) postingsWriter = std::thread(writePostings);
  else writePostings();

  const std::string metadata = fmt::encodeSegmentMetadata(static_cast<uint32_t>(documents_.size()));
  const char* failed = nullptr;
  try {
    if (!writeWholeFile(fmt::segmentMetadataPath(dir), [&](std::ostream& out) {
          out.write(metadata.data(), static_cast<std::streamsize>(metadata.size()));
          return static_cast<bool>(out);
        }))
      failed = fmt::kMetadataFile;

    if (!failed && !writeWholeFile(fmt::forwardIndexPath(dir), [&](std::ostream& out) {
          uint64_t offset = 0;
          for (int32_t pageId : sortedKeys(documents_)) {
            const Document& page = documents_.at(pageId);
            if (!velq::writePageRecord(out, pageId, getDocLength(pageId), page)) return false;
            const uint32_t storedSize = page.offloaded
                                            ? page.offloaded->storedSize
                                            : static_cast<uint32_t>(page.storedText.size());
            written.pages.push_back({pageId, offset + fmt::kPageRecordHeaderSize, storedSize});
            offset += fmt::kPageRecordHeaderSize + storedSize + sizeof(int32_t);
          }
          return true;
        }))
      failed = fmt::kForwardIndexFile;

    if (!failed && !writeWholeFile(fmt::docMetaPath(dir), [&](std::ostream& out) {
          for (int32_t metaId : sortedKeys(metas_)) {
            DocumentMeta& meta = metas_.at(metaId);
            velq::ensureMetaLoaded(meta);
            velq::writeMetaRecord(out, meta);
          }
          return static_cast<bool>(out);
        }))
      failed = fmt::kDocMetaFile;
  } catch (...) {
    if (postingsWriter.joinable()) postingsWriter.join();
    throw;
  }
  if (postingsWriter.joinable()) postingsWriter.join();
  if (postingsFailure) std::rethrow_exception(postingsFailure);
  if (failed) return fail(failed);
  if (!postingsWritten) return fail(fmt::kInvertedIndexFile);

  // The files' names, and the folder's own name in its parent.
  if (!fmt::syncPath(dir) || !fmt::syncPath(parentOf(dir))) return fail("sync");
  writeSummary(dir, written, std::move(summaryEntries));
  if (layout != nullptr) *layout = std::move(written);
  return true;
}

void SealedSegmentReader::writeSummary(const std::string& dir, const WrittenLayout& written,
                                       std::vector<velq::StoredPostings::Entry> entries) const {
  velq::SegmentSummary summary;
  summary.entries = std::move(entries);
  summary.pages.reserve(written.pages.size());
  for (const WrittenLayout::Page& placed : written.pages) {
    const Document& page = documents_.at(placed.pageId);
    summary.pages.push_back({placed.pageId, getDocLength(placed.pageId), page.id, page.pageNumber,
                             page.offloaded ? page.offloaded->codec : page.codec,
                             page.offloaded ? page.offloaded->rawSize : page.rawSize, placed.storedSize});
  }
  // The files were written moments ago: their stamps can only be trusted
  // once the file-time clock has moved past them, which takes a few
  // milliseconds at most. A summary that cannot be trusted is not written
  // (the next open checks the files and writes it).
  for (int waited = 0;; ++waited) {
    const auto forward = velq::platform::file_stamp(fmt::forwardIndexPath(dir));
    const auto inverted = velq::platform::file_stamp(fmt::invertedIndexPath(dir));
    if (!forward || !inverted) return;
    if (velq::platform::stamp_is_settled(*forward) && velq::platform::stamp_is_settled(*inverted)) {
      summary.forward = *forward;
      summary.inverted = *inverted;
      break;
    }
    if (waited == kSummaryWaitMs) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  velq::writeSegmentSummary(dir, summary);
}

std::shared_ptr<SealedSegmentReader> SealedSegmentReader::writtenTwin(
    const std::string& dir, const WrittenLayout& layout) const {
  if (layout.pages.size() != documents_.size()) return nullptr;
  auto forward = velq::platform::ReadOnlyFile::open(fmt::forwardIndexPath(dir));
  auto inverted = velq::platform::ReadOnlyFile::open(fmt::invertedIndexPath(dir));
  if (!forward || !inverted) return nullptr;

  auto twin = std::make_shared<SealedSegmentReader>();
  twin->documents_.reserve(documents_.size());
  for (const WrittenLayout::Page& placed : layout.pages) {
    const auto it = documents_.find(placed.pageId);
    if (it == documents_.end()) return nullptr;
    const Document& source = it->second;
    Document page;
    page.id = source.id;
    page.pageNumber = source.pageNumber;
    page.codec = source.offloaded ? source.offloaded->codec : source.codec;
    page.rawSize = source.offloaded ? source.offloaded->rawSize : source.rawSize;
    page.offloaded = std::make_shared<Document::OffloadedRecord>(std::string(), placed.textOffset,
                                                                  placed.storedSize, page.codec,
                                                                  page.rawSize);
    page.offloaded->file = forward;
    twin->documents_.emplace(placed.pageId, std::move(page));
  }
  twin->metas_ = metas_;
  twin->lengths_ = lengths_;
  twin->hasOffloadedPages_ = hasOffloadedPages_;
  twin->computeStats();
  twin->storedPostings_ = std::make_shared<const velq::StoredPostings>(
      std::move(inverted), layout.terms, twin->firstPageId_, twin->lastPageId_);
  return twin;
}
