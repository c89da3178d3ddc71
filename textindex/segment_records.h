#pragma once
// Writers of the records of a segment folder's files (layouts in
// index_format.h), shared by the sealed segment's whole-folder write and the
// open segment's appends (write_index). Stream errors show in the stream's
// state; the bool results report what the stream cannot.

#include <cstdint>
#include <ostream>
#include <string>

#include "textindex/document.h"
#include "textindex/posting_column.h"

namespace velq {

// The page's stored bytes: in memory, or read back from the file that an
// offloaded load left them in. False when they cannot be read whole.
bool storedBytesOf(const Document& page, std::string& out);

// One "forward_index" record. False when the page's stored bytes cannot be
// read or do not fit a uint32 length, or the stream fails.
bool writePageRecord(std::ostream& out, int32_t pageId, uint64_t length, const Document& page);

// One term entry of an "inverted_index" batch: id, compressed flag, blocks
// or plain ids, positions block. A batch is a uint32 term count followed by
// its entries in ascending term id.
void writeTermEntry(std::ostream& out, uint32_t termId, const PostingColumn& column);
// The same bytes appended to out; false, with out unspecified, when a count
// does not fit a uint32 (where writeTermEntry fails the stream).
bool appendTermEntry(std::string& out, uint32_t termId, const PostingColumn& column);

}  // namespace velq
