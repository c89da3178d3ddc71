/*
 * Appends a batch of pages from the in-memory segment to an on-disk open segment folder, and reads
 * such a folder back. The batch's forward records, metadata records and posting slices are
 * appended to three files, and then the page count in "metadata" is rewritten as the commit point.
 * If any step fails, the three files are cut back to their earlier sizes. Reading loads the folder
 * as a sealed segment and keeps only the committed pages above a given id, with their lengths,
 * metadata and posting slices.
 */
#include "textindex/open_segment.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <set>
#include <sstream>
#include <system_error>

#include "textindex/binary_io.h"
#include "textindex/document.h"
#include "textindex/index_format.h"
#include "textindex/sealed_segment.h"
#include "textindex/segment_records.h"

namespace velq {
namespace fs = std::filesystem;
namespace fmt = index_format;

namespace {

// A missing file counts as size 0, so a file that the append creates is cut back to empty if the
// append fails.
uint64_t sizeOrZero(const std::string& path) {
  std::error_code ec;
  const uintmax_t size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

// Appends bytes to path and syncs it.
bool appendDurably(const std::string& path, const std::string& bytes) {
  {
    // The inner scope closes the stream before the path is synced.
    std::ofstream out(path, std::ios::binary | std::ios::app);
    if (!out) return false;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) return false;
  }
  return fmt::syncPath(path);
}

// The page count in the folder's "metadata"; 0 when it cannot be read.
uint32_t readPageCount(const std::string& dir) {
  // The page count is the uint32 that follows the magic bytes.
  std::ifstream in(fmt::segmentMetadataPath(dir), std::ios::binary);
  if (!in) return 0;
  in.seekg(static_cast<std::streamoff>(fmt::kMagicSize));
  uint32_t count = 0;
  return BinaryIO::readValue(in, count) ? count : 0;
}

// ok is only ever cleared: one record that fails to write marks the whole batch as failed.
std::string forwardRecords(const InMemorySegmentReader& writable,
                           const std::vector<int32_t>& pageIds, bool& ok) {
  std::ostringstream out(std::ios::binary);
  for (int32_t pageId : pageIds)
    ok = writePageRecord(out, pageId, writable.getDocLength(pageId),
                         *writable.getDocument(pageId)) && ok;
  return std::move(out).str();
}

// Several pages can share one metadata id, and the set writes each record once, in the order of
// each id's first page. Ids that have no metadata are skipped.
std::string metaRecords(const InMemorySegmentReader& writable,
                        const std::vector<int32_t>& pageIds) {
  std::ostringstream out(std::ios::binary);
  std::set<int32_t> handled;
  for (int32_t pageId : pageIds) {
    const int32_t metaId = writable.getDocument(pageId)->id;
    if (!handled.insert(metaId).second) continue;
    if (const DocumentMeta* meta = writable.getDocumentMeta(metaId)) writeMetaRecord(out, *meta);
  }
  return std::move(out).str();
}

// Entries are written in ascending term order, and terms with no postings in lo..hi are left out.
// The number kept comes first, ahead of the entries.
std::string postingBatch(const InMemorySegmentReader& writable, int32_t lo, int32_t hi) {
  std::vector<uint32_t> termIds;
  for (const auto& entry : writable.postings()) termIds.push_back(entry.first);
  std::sort(termIds.begin(), termIds.end());
  std::ostringstream entries(std::ios::binary);
  uint32_t kept = 0;
  PostingColumn slice;
  for (uint32_t termId : termIds) {
    if (writable.postings().at(termId).sliceRange(lo, hi, slice) == 0) continue;
    writeTermEntry(entries, termId, slice);
    ++kept;
  }
  std::ostringstream out(std::ios::binary);
  BinaryIO::writeValue(out, kept);
  out << entries.str();
  return std::move(out).str();
}

}  // namespace

bool appendOpenSegmentPages(const std::string& dir, const InMemorySegmentReader& writable,
                            const std::vector<int32_t>& pageIds) {
  if (pageIds.empty()) return true;
  std::error_code ec;
  // The folder's existence is noted before it is created, so the parent folder is synced only when
  // this call made it.
  const bool fresh = !fs::exists(dir, ec);
  if (!fmt::createDirectories(dir)) return false;

  bool ok = true;
  const std::string files[] = {fmt::forwardIndexPath(dir), fmt::docMetaPath(dir),
                               fmt::invertedIndexPath(dir)};
  const std::string bytes[] = {forwardRecords(writable, pageIds, ok), metaRecords(writable, pageIds),
                               postingBatch(writable, pageIds.front(), pageIds.back())};
  // These sizes are where a failed append truncates each file back to.
  uint64_t sizesBefore[3];
  for (int i = 0; i < 3; ++i) sizesBefore[i] = sizeOrZero(files[i]);
  // Pages first, postings last: an interrupted append can leave pages
  // without postings, never postings naming pages that are not there.
  for (int i = 0; ok && i < 3; ++i) ok = appendDurably(files[i], bytes[i]);

  ok = ok && (!fresh || fmt::syncPath(fs::path(dir).parent_path().string()));
  // The count is the commit point; its durable rewrite also syncs the
  // folder, and with it the names of files the append created.
  const uint64_t count = uint64_t{readPageCount(dir)} + pageIds.size();
  // If the new count would not fit the uint32 field, the append fails and is rolled back; for
  // example, 4294967290 stored pages plus 10 new ones.
  ok = ok && count <= std::numeric_limits<uint32_t>::max() &&
       fmt::writeFileDurably(fmt::segmentMetadataPath(dir),
                             fmt::encodeSegmentMetadata(static_cast<uint32_t>(count)));
  if (ok) return true;

  // Postings first: a kill between these cuts must not leave postings that
  // name pages already cut away (the load would refuse the whole folder).
  for (int i = 2; i >= 0; --i)
    if (fs::exists(files[i], ec)) fmt::truncateFile(files[i], sizesBefore[i]);
  std::cerr << "[Index] ERROR: cannot append pages to " << dir << "; they stay unwritten\n";
  return false;
}

std::optional<OpenSegmentContent> readOpenSegment(const std::string& dir, int32_t above) {
  const std::shared_ptr<SealedSegmentReader> segment = SealedSegmentReader::load_from_directory(dir);
  if (!segment) return std::nullopt;

  std::vector<int32_t> ids;
  segment->collectAllDocIds(ids);
  std::sort(ids.begin(), ids.end());
  OpenSegmentContent content;
  // highestSeen is taken from every id in the folder, before the committed count and `above` trim
  // them.
  if (!ids.empty()) content.highestSeen = ids.back();
  // Pages past the committed count come from an interrupted append and are dropped. An unreadable
  // count gives 0, which drops every page.
  ids.resize(std::min<uint64_t>(ids.size(), readPageCount(dir)));
  // Only ids above `above` are kept; for example, ids 3, 5, 8 with above = 5 keep only 8.
  ids.erase(ids.begin(), std::upper_bound(ids.begin(), ids.end(), above));
  if (ids.empty()) return content;

  for (int32_t pageId : ids) {
    const Document& page = segment->documents().at(pageId);
    content.documents.emplace(pageId, page);
    content.lengths.emplace(pageId, segment->getDocLength(pageId));
    const auto meta = segment->metas().find(page.id);
    if (meta != segment->metas().end()) content.metas.emplace(meta->first, meta->second);
  }
  PostingColumn slice;
  // Each term's postings are sliced to the span of the kept ids, and terms with nothing in that
  // span are skipped.
  for (const auto& [termId, column] : segment->postings())
    if (column.sliceRange(ids.front(), ids.back(), slice) > 0)
      content.postings.emplace(termId, std::move(slice));
  content.highestKept = ids.back();
  return content;
}

}  // namespace velq
