#pragma once
// SealedSegmentReader: an immutable segment, built by a seal, a merge or a
// load, shared by the index's segment list and every snapshot and view that
// holds it, and freed with the last of them.
//
// Invariants (checked by every load; a loaded segment that breaks one is
// refused):
//   * every page id of the postings is a key of documents and lengths;
//   * page ids are non-negative; each column's ids ascend strictly;
//   * columns have at least one page and pass PostingColumn::isConsistent;
//   * an empty segment has first page id 0 and last page id -1.
// A page's meta, when present, is stored under the page's Document id.
//
// Once published the segment never changes, apart from the one-time loads of
// offloaded pages and metas (document.h) and its segment id, which the
// index's writers set under the writer lock (an atomic, so a reader may look).
//
// Postings live in one of two places. A segment built in memory (a seal, an
// in-memory merge, load_from_directory) holds its columns in postings(). A
// segment that is on disk (open_from_directory, or writtenTwin after a write)
// leaves them in its inverted_index file (stored_postings.h): postings() is
// then empty and findColumn reads and decodes a column when asked. Such a
// segment also leaves its page text in its forward_index file.
//
// Directory layout, torn-record rules and the meaning of a segment id:
// index_format.h.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "textindex/segment_reader.h"
#include "textindex/stored_postings.h"

class SealedSegmentReader : public ISegmentReader {
 public:
  SealedSegmentReader() = default;

  // Takes over the maps. Each column with pages is encoded for sealing
  // (NewPFD blocks where they save 30 %, then shrunk); a column without pages
  // is dropped. Stats are computed; the segment id is -1.
  static std::shared_ptr<SealedSegmentReader> fromInMemory(velq::PostingMap postings,
                                                           velq::DocumentMap documents,
                                                           velq::MetaMap metas,
                                                           velq::LengthMap lengths);

  // Takes over postings for a segment that has none yet and that no other
  // holder can see (a skeleton whose write failed), as fromInMemory does.
  void adoptPostings(velq::PostingMap postings);

  // Recomputes first/last page id and total length from documents/lengths.
  void computeStats();

  // Writes the four files into dir (created with its parents when missing):
  // inverted_index (a large segment's on a thread of its own) and metadata,
  // forward_index and doc_meta in that order; records in ascending id order
  // so the same content always gives the same bytes.
  // Each file is flushed to disk (fsync) and then the folder itself, so the
  // folder is durable when this returns true. Returns false, with one line on
  // standard error, on any failure; the caller then must not name the folder
  // in the index metadata. REQUIRES: dir is a folder no published metadata
  // names (a fresh segment folder, index_format.h): it is not written
  // atomically.
  bool write_to_directory(const std::string& dir) const;

  // Where write_to_directory put each page's stored text and each term's
  // entry (filled only when the write succeeds).
  struct WrittenLayout {
    struct Page {
      int32_t pageId;
      uint64_t textOffset;
      uint32_t storedSize;
    };
    std::vector<Page> pages;  // ascending page id
    std::vector<velq::StoredPostings::Entry> terms;  // ascending term id
  };
  // Postings to write in place of the segment's own (a merge's joined
  // columns, a background seal's columns built from the writable segment):
  // termCount terms, numbered 0 .. termCount - 1 in ascending term id.
  // forRange hands the columns of terms [begin, end) to emit in that order and
  // returns false when a column cannot be made or emit returned false. It is
  // called for disjoint ranges on several threads at once, so it may only read
  // what they share.
  struct ColumnSource {
    using Emit = std::function<bool(uint32_t, const PostingColumn&)>;
    uint64_t termCount = 0;
    std::function<bool(uint64_t begin, uint64_t end, const Emit& emit)> forRange;
    // Threads that build entries at once (ranges of a few thousand terms).
    unsigned threads = 1;
  };
  bool write_to_directory(const std::string& dir, WrittenLayout* layout,
                          const ColumnSource* postings = nullptr) const;

  // The segment just written to dir (layout from that write) as one that
  // reads its page text and postings from dir's files: the same pages,
  // lengths, metas and stats, a fraction of the memory. Null when dir's files
  // cannot be opened (the caller keeps this segment). The segment id is -1.
  std::shared_ptr<SealedSegmentReader> writtenTwin(const std::string& dir,
                                                   const WrittenLayout& layout) const;

  // Reads a segment folder whole. Returns null when one of the four files
  // cannot be opened, or when the files break an invariant above (one line on
  // standard error naming the folder and the reason). A record, block or
  // batch cut short by the end of its file is a torn tail: it is dropped and
  // what came before is kept. The caller sets the segment id.
  static std::shared_ptr<SealedSegmentReader> load_from_directory(const std::string& dir);

  // The same, leaving page text and metadata on disk: pages get an offloaded
  // record pointing at their stored text in forward_index, metas hold id and
  // fileHash and an offloaded record spanning their doc_meta record.
  // Postings are always read in full.
  static std::shared_ptr<SealedSegmentReader> load_from_directory_offloaded(const std::string& dir);

  // The same checks as load_from_directory, but the postings stay in the
  // folder's inverted_index file (read on demand) and so does the page text:
  // read through a descriptor the segment holds, or, when offloaded, exactly
  // as load_from_directory_offloaded leaves it (metadata too, and the
  // segment has offloaded pages: it is never merged).
  // A folder with a current summary of an earlier check (segment_summary.h)
  // is built from it without reading its files again; any other is checked
  // in full, and its summary written when that may be trusted later.
  static std::shared_ptr<SealedSegmentReader> open_from_directory(const std::string& dir,
                                                                  bool offloaded);
  // Whether open_from_directory built this segment from a summary.
  bool openedFromSummary() const { return openedFromSummary_; }

  // --- Postings, wherever they are ---
  // The term's column: the segment's own (shared with it) or one decoded now
  // from its file; null when no page holds the term. Throws
  // velq::PostingsReadError when the file no longer reads as it did. keep:
  // a decoded column goes into the column cache (searches; merges and
  // writes, which pass over every term once, do not keep).
  std::shared_ptr<const PostingColumn> findColumn(uint32_t termId, bool keep = true) const;
  // Every term id with a column, ascending.
  std::vector<uint32_t> termIds() const;
  bool postingsOnDisk() const { return storedPostings_ != nullptr; }
  // Only for a segment whose postings are in memory.
  const PostingColumn* columnInMemory(uint32_t termId) const {
    const auto it = postings_.find(termId);
    return it == postings_.end() ? nullptr : &it->second;
  }

  // --- ISegmentReader ---
  std::shared_ptr<const PostingsList> getPostings(uint32_t termId) const override;
  const Document* getDocument(int32_t pageId) const override;
  // Runs the one-time load of an offloaded meta before returning it.
  const DocumentMeta* getDocumentMeta(int32_t metaId) const override;
  uint64_t getDocLength(int32_t pageId) const override;
  void collectAllDocIds(std::vector<int32_t>& out) const override;

  // --- Stats and identity ---
  int32_t firstPageId() const { return firstPageId_; }
  int32_t lastPageId() const { return lastPageId_; }
  uint64_t totalLength() const { return totalLength_; }
  uint64_t pageCount() const { return documents_.size(); }
  // The folder name under the index directory; -1 while not written.
  int32_t segmentId() const { return segmentId_.load(std::memory_order_acquire); }
  // REQUIRES: the index's writer lock.
  void setSegmentId(int32_t id) { segmentId_.store(id, std::memory_order_release); }
  // True when any page was loaded offloaded (such an index is never merged).
  bool hasOffloadedPages() const { return hasOffloadedPages_; }
  // The highest term id of the postings; -1 when there are none.
  int64_t maxTermId() const;

  // --- Read access for merging and writing (the maps never change). ---
  // Empty when the postings are on disk (postingsOnDisk()).
  const velq::PostingMap& postings() const { return postings_; }
  const velq::DocumentMap& documents() const { return documents_; }
  const velq::MetaMap& metas() const { return metas_; }
  const velq::LengthMap& lengths() const { return lengths_; }

 private:
  friend struct SegmentLoader;

  // Writes dir's summary of what write_to_directory just wrote there.
  void writeSummary(const std::string& dir, const WrittenLayout& written,
                    std::vector<velq::StoredPostings::Entry> entries) const;

  velq::PostingMap postings_;
  std::shared_ptr<const velq::StoredPostings> storedPostings_;  // null: in postings_
  velq::DocumentMap documents_;
  // mutable: the one-time load of an offloaded meta fills it in place.
  mutable velq::MetaMap metas_;
  velq::LengthMap lengths_;
  // lengths_ again, indexed by page id - firstPageId_ (0 for an id without a
  // page), so that searches read lengths in page order instead of hashing.
  // Built by computeStats when the ids fill at least half of their range and
  // every length fits 32 bits; empty otherwise (lengths_ answers then).
  std::vector<uint32_t> denseLengths_;
  int32_t firstPageId_ = 0;
  int32_t lastPageId_ = -1;
  uint64_t totalLength_ = 0;
  std::atomic<int32_t> segmentId_{-1};
  bool hasOffloadedPages_ = false;
  bool openedFromSummary_ = false;
};
