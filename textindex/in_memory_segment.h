#pragma once
// InMemorySegmentReader: the index's one writable segment. Every new page
// lands here; a seal moves its lowest-numbered pages into a sealed segment.
//
// Invariants:
//   * every page id held by a column is a key of documents and lengths;
//   * columns are plain (never compressed) and their page ids ascend, because
//     pages are added in ascending page-id order;
//   * a file's meta (keyed by the Document id) is held while at least one page
//     of that file is held: extract_prefix copies it out with the first page
//     of the file it takes and erases it only when the last such page leaves.
//     So a partial seal never leaves pages here without their meta.
//
// Threads: every member, the const getters included, REQUIRES the index's
// writer lock. Nothing here is shared with readers; snapshots never hold the
// writable segment.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "textindex/page_postings.h"
#include "textindex/posting_streams.h"
#include "textindex/segment_reader.h"

class InMemorySegmentReader : public ISegmentReader {
 public:
  InMemorySegmentReader() = default;
  InMemorySegmentReader(const InMemorySegmentReader&) = delete;
  InMemorySegmentReader& operator=(const InMemorySegmentReader&) = delete;
  InMemorySegmentReader(InMemorySegmentReader&&) = default;
  InMemorySegmentReader& operator=(InMemorySegmentReader&&) = default;

  // --- ISegmentReader. getPostings' list points at the live column. ---
  std::shared_ptr<const PostingsList> getPostings(uint32_t termId) const override;
  const Document* getDocument(int32_t pageId) const override;
  const DocumentMeta* getDocumentMeta(int32_t metaId) const override;
  uint64_t getDocLength(int32_t pageId) const override;
  void collectAllDocIds(std::vector<int32_t>& out) const override;

  // --- Adding a page (InvertedIndex::addDocument). ---

  // Appends one occurrence of termId at position in pageId, creating the
  // column when the term has none. REQUIRES: pageId is not below the page id
  // of any earlier call.
  void addPosting(uint32_t termId, int32_t pageId, int32_t position);

  // Appends all occurrences of termId in pageId at once, as PostingColumn::
  // appendPage would, creating the column when the term has none. Same
  // REQUIREMENTS as addPosting, and positions ascend.
  //
  // The page goes to the term's stream (posting_streams.h) and reaches the
  // column when a member reads or changes columns: nothing outside can tell.
  void addPagePostings(uint32_t termId, int32_t pageId, std::span<const int32_t> positions);
  // The same for every term of one page, grouped (PagePostings::group).
  void addPagePostings(int32_t pageId, const velq::PagePostings& page);
  // Starts loading what the first step of an append of termId reads, for a
  // caller that knows its terms well before it adds them.
  void prefetchPostings(uint32_t termId) const { streams_.prefetch(termId, 0); }
  // Ends one page of term-by-term addPagePostings calls. The streams need no
  // such mark (a page is whole once its terms are added); kept so that
  // callers that add term by term read the same either way.
  void endPagePostings() {}

  // Stores the page under pageId with its length, and a copy of meta under
  // page.id unless a meta is already held under that id (the first file to
  // arrive with an id keeps it). REQUIRES: pageId not held yet.
  void addPage(int32_t pageId, Document page, uint64_t length, const DocumentMeta& meta);

  // A page may arrive with its text as given (Document::text, storedText
  // empty): it is compressed into storedText when the page leaves, by
  // extract_prefix, or by settleText before the open folder is written. So
  // the adding thread does not compress, and a page's stored bytes are the
  // same whichever way it went.
  void settleText(const std::vector<int32_t>& pageIds);
  // Every page's, on up to `threads` threads at once (a seal's worker).
  void settleAllText(unsigned threads);
  // --- Sealing. ---

  // Moves the `count` lowest-numbered pages, their lengths and their postings
  // into the four out maps (which are added to, not cleared), and copies the
  // meta of each taken file into metasOut with the first of its pages taken.
  // A meta stays here while pages of its file remain. Columns keep the pages
  // above the cut with offsets rebased to 0; a column left empty is removed.
  // count 0 does nothing; a count above the page count takes every page.
  void extract_prefix(uint64_t count, velq::DocumentMap& documentsOut, velq::MetaMap& metasOut,
                      velq::LengthMap& lengthsOut, velq::PostingMap& postingsOut);

  // A seal that writes its columns straight to a file, one at a time,
  // instead of building every column first (a background seal): every page
  // leaves, with its length and its file's meta, and the columns stay for
  // columnTerms / buildColumn, or takeAllColumns if the write fails. Nothing
  // else may be called afterwards.
  void extractAllPages(velq::DocumentMap& documentsOut, velq::MetaMap& metasOut,
                       velq::LengthMap& lengthsOut);
  // The terms whose columns hold pages, ascending.
  std::vector<uint32_t> columnTerms() const;
  // termId's column as extract_prefix would hand it over, built into a fresh
  // column; the segment keeps its own. REQUIRES: out is empty.
  void buildColumn(uint32_t termId, PostingColumn& out) const;
  // Moves every column out, as extract_prefix does once no page is left.
  // REQUIRES: postingsOut empty.
  void takeAllColumns(velq::PostingMap& postingsOut);

  // --- Loading (InvertedIndex::load_index puts the open segment back). ---

  // Replaces the whole content by the given maps (a loaded open segment).
  // Compressed columns are made plain; a column that cannot be made plain or
  // that names a page not in documents is dropped. Metas without a page are
  // kept: they are the metas of the open folder's files.
  void restore(velq::DocumentMap documents, velq::MetaMap metas, velq::LengthMap lengths,
               velq::PostingMap postings);

  // --- Read access for the writer's own code (write_index, seal). ---

  uint64_t pageCount() const { return documents_.size(); }
  // Bytes the segment holds, estimated as pages and postings arrive: what
  // bounds the writable segment's memory (InvertedIndex::maybeAutoCommit).
  uint64_t approximateBytes() const { return approximateBytes_; }
  bool empty() const { return documents_.empty(); }
  bool hasMeta(int32_t metaId) const { return metas_.count(metaId) != 0; }
  // Page ids above `above`, ascending.
  std::vector<int32_t> pageIdsAbove(int32_t above) const;
  const velq::PostingMap& postings() const {
    takeStreams();
    return postings_;
  }
  const velq::DocumentMap& documents() const { return documents_; }
  const velq::MetaMap& metas() const { return metas_; }
  const velq::LengthMap& lengths() const { return lengths_; }

 private:
  static void settleText(Document& page);
  // extract_prefix's move of the given pages (ascending) and their lengths
  // and metas; the columns are left as they are.
  void movePages(const std::vector<int32_t>& pageIds, velq::DocumentMap& documentsOut,
                 velq::MetaMap& metasOut, velq::LengthMap& lengthsOut);
  // Forgets one page of the file metaId; erases the file's meta with its last.
  void releaseMetaReference(int32_t metaId);
  // Gives termId a stream state (counting a column's bytes when it has
  // none yet).
  void beginStream(uint32_t termId) const;
  // Moves every waiting page from the streams into its column. Const because
  // the getters call it: the columns they show already include the streams.
  void takeStreams() const;

  // approximateBytes' estimate: a page's record and map entries beside its
  // stored text, a column's object, map node and first allocations, and one
  // page of a column (id, offset, frequency and growth slack) beside about
  // two bytes per position.
  static constexpr uint64_t kPageBytes = 256;
  static constexpr uint64_t kColumnBytes = 320;
  static constexpr uint64_t kPostingBytes = 16;
  mutable uint64_t approximateBytes_ = 0;  // mutable: beginStream counts new columns

  // Mutable for takeStreams only (see there).
  mutable velq::PostingMap postings_;
  // Pages not yet in their columns. Its states mirror postings_: every
  // change of a column other than through the streams is followed by
  // noteColumn, or by clear() once the streams are empty.
  mutable velq::PostingStreams streams_;
  velq::DocumentMap documents_;
  velq::LengthMap lengths_;
  velq::MetaMap metas_;
  // metadata id -> number of held pages of that file. Keeps the meta alive
  // across partial seals.
  std::unordered_map<int32_t, uint64_t> pagesPerMeta_;
};
