/*
 * Serialises the records of a segment folder's files: page records for the forward file and term
 * entries for the postings file. writePageRecord first fetches the page's stored bytes through
 * storedBytesOf, wherever they live, then writes the fields in the order the loader reads them
 * back. appendTermEntry builds a term entry in a string, and writeTermEntry wraps it so a stream
 * gets either the whole entry or none plus a failed state.
 */
#include "textindex/segment_records.h"

#include <fstream>
#include <limits>

#include "textindex/binary_io.h"

namespace velq {

bool storedBytesOf(const Document& page, std::string& out) {
  if (!page.offloaded) {
    out = page.storedText;
    return true;
  }
  const Document::OffloadedRecord& record = *page.offloaded;
  // A record holding a descriptor is read through it; otherwise the file is opened by path for
  // this one read.
  if (record.file) {
    out.assign(record.storedSize, '\0');
    return record.file->readAt(record.offset, out.size(), out.data());
  }
  std::ifstream in(record.path, std::ios::binary);
  if (!in) return false;
  in.seekg(static_cast<std::streamoff>(record.offset));
  out.assign(record.storedSize, '\0');
  in.read(out.data(), static_cast<std::streamsize>(out.size()));
  // A file cut short before the record's end gives false.
  return static_cast<uint64_t>(in.gcount()) == out.size();
}

bool writePageRecord(std::ostream& out, int32_t pageId, uint64_t length, const Document& page) {
  std::string stored;
  // The loader reads the stored size as a uint32, so longer text cannot be written.
  if (!storedBytesOf(page, stored) || stored.size() > std::numeric_limits<uint32_t>::max())
    return false;
  BinaryIO::writeValue(out, pageId);
  BinaryIO::writeValue(out, length);
  BinaryIO::writeValue(out, page.id);
  BinaryIO::writeValue(out, page.offloaded ? page.offloaded->codec : page.codec);
  BinaryIO::writeValue(out, page.offloaded ? page.offloaded->rawSize : page.rawSize);
  BinaryIO::writeString(out, stored);
  BinaryIO::writeValue(out, page.pageNumber);
  return static_cast<bool>(out);
}

void writeTermEntry(std::ostream& out, uint32_t termId, const PostingColumn& column) {
  std::string bytes;
  // Building the entry first means a count that does not fit leaves no partial entry in the
  // stream.
  if (!appendTermEntry(bytes, termId, column)) {
    out.setstate(std::ios::failbit);
    return;
  }
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool appendTermEntry(std::string& out, uint32_t termId, const PostingColumn& column) {
  BinaryIO::appendValue(out, termId);
  BinaryIO::appendValue(out, static_cast<uint8_t>(column.compressed ? 1 : 0));
  if (column.compressed) {
    BinaryIO::appendValue(out, static_cast<uint32_t>(column.blocks.size()));
    for (const auto& block : column.blocks) {
      BinaryIO::appendValue(out, block.lastId);
      if (!BinaryIO::appendVector(out, block.bytes)) return false;
    }
  } else if (!BinaryIO::appendVector(out, column.ids)) {
    return false;
  }
  return column.encodePositionsBlock(out);
}

}  // namespace velq
