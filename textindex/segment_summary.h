#pragma once
// SegmentSummary: what a full check of a written segment folder found, kept
// beside its files so that the next open need not read and check them again.
//
// Opening a segment with its postings left on disk reads every page record
// and checks every term entry of its postings file; at a few hundred
// megabytes per segment that is most of the time an index takes to open,
// and all of it is reading from disk when the files are not cached. The
// summary holds the result of that pass: the page records kept (without
// their text) and where each term entry lies, with the stamps
// (platform/file_stamp.h) of the forward_index and inverted_index files it
// describes. An open whose files still carry those stamps builds the
// segment from the summary; any other open reads and checks the files as
// before, with the same verdicts and messages.
//
// The summary is written by the segment writer (which knows what it wrote)
// and by an open that has just checked the files in full, and only when the
// stamps are settled: a change made after them cannot leave the same stamp.
// It is a cache, never a source of truth: a missing, cut, damaged or stale
// summary is ignored, and it is not synced to disk (the checksum catches a
// write torn by a crash).
//
// File "load_summary" in the segment folder (integers little-endian):
//   8   magic "VQLSUM01"
//   8   uint64 payload length
//   8   uint64 payload checksum (payloadChecksum)
//   payload:
//     2 x (uint64 inode, uint64 size, int64 mtime ns, int64 ctime ns):
//         forward_index, then inverted_index
//     varint page count, then per page, ascending page id:
//       varint page id - previous id - 1 (the first: its id)
//       varint length in tokens; varint zigzag metadata id;
//       varint zigzag page number; byte codec; varint raw size;
//       varint stored size
//     varint entry count, then per entry in the order StoredPostings keeps:
//       varint term id - previous term id (the first: its id)
//       varint offset - (previous offset + previous size) (the first: offset)
//       varint size
// A page's text lies where the page records before it end: the records are
// contiguous from the start of forward_index.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_stamp.h"
#include "textindex/stored_postings.h"

namespace velq {

struct SegmentSummary {
  struct Page {
    int32_t pageId = 0;
    uint64_t length = 0;
    int32_t metaId = 0;
    int32_t pageNumber = 0;
    uint8_t codec = 0;
    uint32_t rawSize = 0;
    uint32_t storedSize = 0;
  };
  platform::FileStamp forward;
  platform::FileStamp inverted;
  std::vector<Page> pages;                    // ascending page id
  std::vector<StoredPostings::Entry> entries;  // by term id, a term's in file order
};

std::string encodeSegmentSummary(const SegmentSummary& summary);

// The summary in bytes, or nothing when they are not one whole, intact
// summary whose records keep the rules of the files it describes: page ids
// ascending, known codecs, raw pages as long as stored, text within the
// forward_index size, entries in term order within the inverted_index size.
std::optional<SegmentSummary> decodeSegmentSummary(std::string_view bytes);

// The bytes of forward_index before page i's text, for pages in summary
// order (the record header of page i included).
std::vector<uint64_t> pageTextOffsets(const std::vector<SegmentSummary::Page>& pages);

// Reads segmentDir's summary; nothing when it is missing or not intact.
std::optional<SegmentSummary> readSegmentSummary(const std::string& segmentDir);

// Writes segmentDir's summary, replacing any; false (and no file left
// behind) when it cannot be written. Never syncs.
bool writeSegmentSummary(const std::string& segmentDir, const SegmentSummary& summary);

// Removes segmentDir's summary, if any.
void removeSegmentSummary(const std::string& segmentDir);

}  // namespace velq
