// SealedSegmentReader: building, reading and writing. Loading lives in
// segment_loader.cpp.

#include "textindex/sealed_segment.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>

#include "textindex/binary_io.h"
#include "textindex/index_format.h"
#include "textindex/segment_records.h"

namespace fmt = velq::index_format;

namespace {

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

// Creates or truncates path, lets write fill it, and syncs it to disk.
bool writeWholeFile(const std::string& path, const std::function<bool(std::ostream&)>& write) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out || !write(out)) return false;
    out.flush();
    if (!out) return false;
  }
  return fmt::syncPath(path);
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
  // Encoded in place: the map's nodes become the segment's.
  segment->postings_ = std::move(postings);
  for (auto it = segment->postings_.begin(); it != segment->postings_.end();) {
    if (it->second.pageCount() == 0) {
      it = segment->postings_.erase(it);
      continue;
    }
    it->second.encodeForSealing();
    ++it;
  }
  segment->computeStats();
  return segment;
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
  int64_t highest = -1;
  for (const auto& entry : postings_) highest = std::max<int64_t>(highest, entry.first);
  return highest;
}

std::shared_ptr<const PostingsList> SealedSegmentReader::getPostings(uint32_t termId) const {
  const auto it = postings_.find(termId);
  if (it == postings_.end()) return nullptr;
  auto list = std::make_shared<PostingsList>();
  // Loads validate every block, so this only fails on a column built in
  // memory with a fault; a null result then reads as "no postings".
  if (!list->appendColumn(it->second) || list->pageIds.empty()) return nullptr;
  return list;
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
  auto fail = [&dir](const char* what) {
    std::cerr << "[Index] ERROR: cannot write segment " << dir << " (" << what << ")\n";
    return false;
  };
  if (documents_.size() > std::numeric_limits<uint32_t>::max() ||
      postings_.size() > std::numeric_limits<uint32_t>::max())
    return fail("too large");
  if (!fmt::createDirectories(dir)) return fail("folder");

  const std::string metadata = fmt::encodeSegmentMetadata(static_cast<uint32_t>(documents_.size()));
  if (!writeWholeFile(fmt::segmentMetadataPath(dir), [&](std::ostream& out) {
        out.write(metadata.data(), static_cast<std::streamsize>(metadata.size()));
        return static_cast<bool>(out);
      }))
    return fail(fmt::kMetadataFile);

  if (!writeWholeFile(fmt::forwardIndexPath(dir), [&](std::ostream& out) {
        for (int32_t pageId : sortedKeys(documents_))
          if (!velq::writePageRecord(out, pageId, getDocLength(pageId), documents_.at(pageId)))
            return false;
        return true;
      }))
    return fail(fmt::kForwardIndexFile);

  if (!writeWholeFile(fmt::docMetaPath(dir), [&](std::ostream& out) {
        for (int32_t metaId : sortedKeys(metas_)) {
          DocumentMeta& meta = metas_.at(metaId);
          velq::ensureMetaLoaded(meta);
          velq::writeMetaRecord(out, meta);
        }
        return static_cast<bool>(out);
      }))
    return fail(fmt::kDocMetaFile);

  if (!writeWholeFile(fmt::invertedIndexPath(dir), [&](std::ostream& out) {
        // Entries are built in memory and written a megabyte at a time: a
        // segment holds a great many small ones.
        constexpr size_t kChunk = size_t{1} << 20;
        std::string bytes;
        bytes.reserve(2 * kChunk);
        BinaryIO::appendValue(bytes, static_cast<uint32_t>(postings_.size()));
        for (const auto& [termId, column] : columnsByTermId(postings_)) {
          if (!velq::appendTermEntry(bytes, termId, *column)) return false;
          if (bytes.size() >= kChunk) {
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            bytes.clear();
          }
        }
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return static_cast<bool>(out);
      }))
    return fail(fmt::kInvertedIndexFile);

  // The files' names, and the folder's own name in its parent.
  if (!fmt::syncPath(dir) || !fmt::syncPath(parentOf(dir))) return fail("sync");
  return true;
}
