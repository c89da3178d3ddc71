/*
 * Loads offloaded page text and file metadata from disk on first use, and reads and writes meta
 * records. Pages and metas of an offloaded segment carry an OffloadedRecord, handed out in chunked
 * batches by OffloadedRecords, that names a path or an open file, an offset and a length.
 * getDocText and ensureMetaLoaded run the one-time read through the record's once flag:
 * readRecordBytes fetches the bytes, then TextCodec or readMetaRecord decodes them. readMetaStub
 * is the cheap first pass of such a load and keeps only id and fileHash.
 */
#include "textindex/document.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <fstream>
#include <limits>
#include <sstream>

#include "textindex/binary_io.h"
#include "textindex/list_field.h"
#include "textindex/text_codec.h"

namespace {

// Counts load attempts, including those that later throw; relaxed because nothing else is ordered
// by it.
std::atomic<uint64_t> g_offloadedTextReads{0};

// Reads up to size bytes at offset; fewer when the file is shorter, none when
// it cannot be opened. The allocation is bounded by the file's real size.
std::string readFileRange(const std::string& path, uint64_t offset, uint32_t size) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  const uint64_t fileSize = BinaryIO::bytesRemaining(in);
  if (offset >= fileSize) return {};
  // Clamped to the bytes past offset: size 100 at offset 950 of a 1000-byte file allocates 50.
  std::string buffer(static_cast<size_t>(std::min<uint64_t>(size, fileSize - offset)), '\0');
  in.seekg(static_cast<std::streamoff>(offset));
  if (!in) return {};
  in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
  // A short read keeps only the bytes that actually arrived.
  buffer.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return buffer;
}

// readFileRange through the record's open file when it has one.
std::string readRecordBytes(const Document::OffloadedRecord& record) {
  if (!record.file) return readFileRange(record.path, record.offset, record.storedSize);
  const uint64_t fileSize = record.file->currentSize();
  if (record.offset >= fileSize) return {};
  std::string buffer(static_cast<size_t>(std::min<uint64_t>(record.storedSize, fileSize - record.offset)), '\0');
  // Unlike the path read, a failed readAt gives no bytes at all rather than a prefix.
  if (!record.file->readAt(record.offset, buffer.size(), buffer.data())) return {};
  return buffer;
}

bool readList(std::istream& in, std::vector<std::string>& list, uint64_t& left) {
  std::string joined;
  if (!BinaryIO::readString(in, joined, left)) return false;
  // A stored empty field becomes an empty list without going through splitListField.
  list = joined.empty() ? std::vector<std::string>{} : velq::splitListField(joined);
  return true;
}

}  // namespace

namespace velq {

SharedPath::SharedPath(std::string path) {
  // path_ stays null, so empty() is true and str() gives the shared empty string.
  if (path.empty()) return;
  // A load makes its records file by file: a path is most often the one
  // made just before on the same thread, and then it is shared with it.
  thread_local std::shared_ptr<const std::string> last;
  // Compared by content, so alternating between two files makes a new string at each switch.
  if (!last || *last != path) last = std::make_shared<const std::string>(std::move(path));
  path_ = last;
}

const std::string& SharedPath::str() const {
  static const std::string kNone;
  return path_ ? *path_ : kNone;
}

std::shared_ptr<OffloadedRecords> OffloadedRecords::create(
    std::string path, std::shared_ptr<const platform::ReadOnlyFile> file) {
  return std::make_shared<OffloadedRecords>(SharedPath(std::move(path)), std::move(file));
}

// Requires the set to be held by a shared_ptr, as create makes it, for shared_from_this to work.
std::shared_ptr<Document::OffloadedRecord> OffloadedRecords::add(uint64_t offset, uint32_t storedSize,
                                                                 uint8_t codec, uint32_t rawSize) {
  // A new array every kChunk records, so record 1500 lands in chunk 1, slot 476. The arrays never
  // move as chunks_ grows, so records already handed out stay valid.
  if (count_ % kChunk == 0) chunks_.push_back(std::make_unique<Document::OffloadedRecord[]>(kChunk));
  Document::OffloadedRecord& record = chunks_.back()[count_ % kChunk];
  ++count_;
  record.path = path_;
  record.file = file_;
  record.offset = offset;
  record.storedSize = storedSize;
  record.codec = codec;
  record.rawSize = rawSize;
  // Aliasing: the record's owner is the whole set.
  return std::shared_ptr<Document::OffloadedRecord>(shared_from_this(), &record);
}

}  // namespace velq

Document::OffloadedRecord::OffloadedRecord(velq::SharedPath path_, uint64_t offset_,
                                           uint32_t storedSize_, uint8_t codec_, uint32_t rawSize_)
    : path(std::move(path_)), offset(offset_), storedSize(storedSize_), rawSize(rawSize_), codec(codec_) {}

void readOffloadedText(Document::OffloadedRecord& record) {
  g_offloadedTextReads.fetch_add(1, std::memory_order_relaxed);
  const std::string stored = readRecordBytes(record);
  record.cachedText = std::make_unique<const std::string>(
      TextCodec::decompress(stored.data(), stored.size(), record.codec, record.rawSize));
}

std::string getDocText(const Document* page) {
  if (page == nullptr) return {};
  if (!page->offloaded) {
    // An empty storedText means nothing was stored, so the text field is the page's text.
    if (page->storedText.empty()) return page->text;
    return TextCodec::decompress(page->storedText.data(), page->storedText.size(), page->codec,
                                 page->rawSize);
  }
  Document::OffloadedRecord& record = *page->offloaded;
  // Concurrent callers block until the one running the load returns; after that the text is read
  // without a lock.
  std::call_once(record.once, [&record] { readOffloadedText(record); });
  return record.cachedText ? *record.cachedText : std::string();
}

namespace velq {

uint64_t offloadedTextReads() { return g_offloadedTextReads.load(std::memory_order_relaxed); }

bool readMetaRecord(std::istream& in, DocumentMeta& m, uint64_t& left) {
  return BinaryIO::readValue(in, m.id, left) && BinaryIO::readString(in, m.fileHash, left) &&
         BinaryIO::readString(in, m.key, left) && BinaryIO::readString(in, m.fileName, left) &&
         BinaryIO::readValue(in, m.totalPages, left) && BinaryIO::readString(in, m.title, left) &&
         readList(in, m.creators, left) && readList(in, m.keywords, left) &&
         readList(in, m.tags, left) && readList(in, m.notes, left) &&
         BinaryIO::readString(in, m.annotation, left) && readList(in, m.collections, left) &&
         BinaryIO::readString(in, m.publisher, left) &&
         BinaryIO::readString(in, m.publishTime, left) &&
         BinaryIO::readString(in, m.abstract, left) && BinaryIO::readString(in, m.references, left);
}

bool readMetaStub(std::istream& in, DocumentMeta& stub, uint64_t& left) {
  // The work runs on a copy of left, so a failed read leaves the caller's budget as it was; stub
  // changes only on success as well.
  const uint64_t before = left;
  uint64_t budget = left;
  int32_t id = 0;
  std::string fileHash;
  if (!BinaryIO::readValue(in, id, budget) || !BinaryIO::readString(in, fileHash, budget)) return false;
  // key, fileName, totalPages, then the eleven strings after it.
  if (!BinaryIO::skipString(in, budget) || !BinaryIO::skipString(in, budget) ||
      !BinaryIO::skipBytes(in, sizeof(int32_t), budget))
    return false;
  // The eleven are title, the five list fields, annotation, publisher, publishTime, abstract and
  // references.
  for (int i = 0; i < 11; ++i)
    if (!BinaryIO::skipString(in, budget)) return false;
  // An offloaded record keeps the length as uint32.
  if (before - budget > std::numeric_limits<uint32_t>::max()) return false;
  stub.id = id;
  stub.fileHash = std::move(fileHash);
  left = budget;
  return true;
}

void writeMetaRecord(std::ostream& out, const DocumentMeta& m) {
  // Field order must match readMetaRecord and readMetaStub, which both rely on it; the stub skips
  // two strings, an int32 and eleven strings after fileHash.
  BinaryIO::writeValue(out, m.id);
  BinaryIO::writeString(out, m.fileHash);
  BinaryIO::writeString(out, m.key);
  BinaryIO::writeString(out, m.fileName);
  BinaryIO::writeValue(out, m.totalPages);
  BinaryIO::writeString(out, m.title);
  BinaryIO::writeString(out, joinListField(m.creators));
  BinaryIO::writeString(out, joinListField(m.keywords));
  BinaryIO::writeString(out, joinListField(m.tags));
  BinaryIO::writeString(out, joinListField(m.notes));
  BinaryIO::writeString(out, m.annotation);
  BinaryIO::writeString(out, joinListField(m.collections));
  BinaryIO::writeString(out, m.publisher);
  BinaryIO::writeString(out, m.publishTime);
  BinaryIO::writeString(out, m.abstract);
  BinaryIO::writeString(out, m.references);
}

void readOffloadedMeta(DocumentMeta& meta) {
  if (!meta.offloaded) return;
  const Document::OffloadedRecord& record = *meta.offloaded;
  std::string bytes = readRecordBytes(record);
  // The record's own length bounds every field read from it.
  uint64_t left = bytes.size();
  std::istringstream in(std::move(bytes));

  // A fresh meta, so that fields the parse never reaches end up as defaults in meta.
  DocumentMeta parsed;
  parsed.id = meta.id;
  try {
    readMetaRecord(in, parsed, left);
  } catch (const std::exception&) {
    // Ends the parse like an unreadable field: what was read is kept.
  }

  // offloaded and its once flag are left alone, since ensureMetaLoaded runs this load inside that
  // flag.
  meta.key = std::move(parsed.key);
  meta.fileName = std::move(parsed.fileName);
  meta.totalPages = parsed.totalPages;
  meta.title = std::move(parsed.title);
  meta.creators = std::move(parsed.creators);
  meta.keywords = std::move(parsed.keywords);
  meta.tags = std::move(parsed.tags);
  meta.notes = std::move(parsed.notes);
  meta.annotation = std::move(parsed.annotation);
  meta.collections = std::move(parsed.collections);
  meta.publisher = std::move(parsed.publisher);
  meta.publishTime = std::move(parsed.publishTime);
  meta.abstract = std::move(parsed.abstract);
  meta.references = std::move(parsed.references);
}

void ensureMetaLoaded(DocumentMeta& meta) {
  if (!meta.offloaded) return;
  std::call_once(meta.offloaded->once, [&meta] { readOffloadedMeta(meta); });
}

}  // namespace velq
