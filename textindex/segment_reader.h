#pragma once
// ISegmentReader: the one interface through which searches, the query tree
// and the query services reach a segment's postings, pages, page lengths and
// file metadata. Implemented by InMemorySegmentReader (the writable segment)
// and SealedSegmentReader (immutable, what snapshots hold).
//
// Lifetime of what the getters return:
//   * a sealed segment's pointers and posting lists stay valid for as long as
//     the caller holds a shared reference to the segment (through an
//     InvertedIndex::IndexView, a Snapshot, or an aliasing pointer returned by
//     InvertedIndex::getDocument / getDocumentMeta);
//   * the writable segment's results are valid only while the caller holds
//     the index's writer lock; snapshots never contain the writable segment.
//
// Threads: every getter of a sealed segment may run on any number of threads
// at once without locks. An offloaded meta is loaded in place on first use,
// through its record's once flag (see document.h).

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "textindex/document.h"
#include "textindex/posting_column.h"
#include "textindex/postings_list.h"

namespace velq {

// The four maps a segment is made of; extract_prefix fills them and
// SealedSegmentReader::fromInMemory takes them over.
using PostingMap = std::unordered_map<uint32_t, PostingColumn>;  // term id -> column
using DocumentMap = std::unordered_map<int32_t, Document>;       // page id -> page
using MetaMap = std::unordered_map<int32_t, DocumentMeta>;       // metadata id -> meta
using LengthMap = std::unordered_map<int32_t, uint64_t>;         // page id -> tokens

}  // namespace velq

class ISegmentReader {
 public:
  virtual ~ISegmentReader() = default;

  // The postings of termId in this segment, with one column reference
  // (column, 0, pages) into the segment's own column; null when no page of
  // the segment holds the term.
  virtual std::shared_ptr<const PostingsList> getPostings(uint32_t termId) const = 0;

  // The stored page (text left in storedText or on disk: read it with
  // getDocText), or null.
  virtual const Document* getDocument(int32_t pageId) const = 0;

  // The meta stored under this metadata id (a page's Document::id), fully
  // loaded; null when the segment holds none.
  virtual const DocumentMeta* getDocumentMeta(int32_t metaId) const = 0;

  // The page's length in tokens; 0 when the segment has no such page.
  virtual uint64_t getDocLength(int32_t pageId) const = 0;

  // Appends every page id of the segment, in no particular order.
  virtual void collectAllDocIds(std::vector<int32_t>& out) const = 0;
};
