#pragma once
// InvertedIndex: one full-text index bound to one directory.
//
// Pages are added to one writable segment (InMemorySegmentReader), invisible
// to readers. A seal moves the lowest-numbered pages into an immutable
// SealedSegmentReader and publishes a new Snapshot; readers only ever see
// sealed segments, through a snapshot pointer copied under a leaf lock, and
// never take the writer lock. Background threads seal for near-real-time search, flush to
// disk and merge small adjacent segments.
//
// ---------------------------------------------------------------------------
// Where each member lives
//   inverted_index.cpp     construction, destruction, addDocument(s), internTerm,
//                          lookupTerm, publishSnapshot, getView, getDocument,
//                          getDocumentMeta, addNewDoc, the file-key set,
//                          seal (the in-memory steps; the persist steps call
//                          persistSealedSegment_locked and
//                          save_global_metadata), the seal test hook and the
//                          counters read by tests.
//   index_background.cpp   startBackgroundThreads, stop_background_threads,
//                          maybeAutoCommit, flusherLoop, mergeLoop,
//                          pickMergeWindow, tryMerge, mergeSegments,
//                          persistMergedSegment, the merge-thread test hooks.
//   index_persistence.cpp  load_index, write_index, save_global_metadata,
//                          persistTermDict_locked, loadTermDict_locked,
//                          persistPendingSegments_locked,
//                          persistSealedSegment_locked,
//                          allocateSegmentId_locked, residentIndexBudget,
//                          the durable-state helpers and setters.
//
// ---------------------------------------------------------------------------
// Locks, in the only order in which they may nest:
//   flusherMutex_ or mergeMutex_  ->  writerLock_  ->  termLock_
//   writerLock_ -> g_indexed_docs_mutex (load_index refills the file keys).
//   snapshotMutex_ is a leaf: held only to copy or swap the snapshot pointer.
//   backgroundSeal_'s own mutex is a leaf, taken under writerLock_ or alone.
//   flusherMutex_ and mergeMutex_ guard only their thread's waits.
//   writerLock_ serialises every change of segments, terms, counters and the
//   directory; it is taken exclusively only. termLock_ is taken exclusively
//   by internTerm and loadTermDict_locked (always under writerLock_), shared
//   by readers for one lookup at a time. g_indexed_docs_mutex is never held
//   while writerLock_ is requested.
//
// Readers (getView, getDocument, getDocumentMeta, lookupTerm, termCount,
// getUniqueFileCount) never take writerLock_ and never wait for writers
// beyond one term lookup.
//
// ---------------------------------------------------------------------------
// What the lifecycle members must keep true
//   * sealedSegments_ hold ascending, disjoint page ranges (snapshots and
//     getDocument binary-search them). A load skips, with a log line, a
//     listed segment that would break this, and one whose maxTermId() is not
//     below the dictionary's term count; it never deletes such a folder.
//   * nextPageId_ stays above every page id held, loaded ones included.
//   * A segment's folder is written once (index_format.h): new folders come
//     from allocateSegmentId_locked; folders the metadata stops naming are
//     removed with index_format::removeTreeWithin only after the metadata
//     that drops them is durable.
//   * The open segment's folder is restored into the writable segment with
//     InMemorySegmentReader::restore.
//   * term_dict appends start by truncating to termDictBytes_ (dropping a torn
//     tail) and roll back to it when they fail.
//   * Every write is checked; a failed one leaves the state that says "not
//     written" (segment id -1, savedTermCount_ unchanged) and is reported.
//
// ---------------------------------------------------------------------------
// Ids: page ids come from nextPageId_, ascending, never reused in an index
// (the counter is stored in the index metadata). Metadata ids come with the
// page (Document::id). Segment ids name segment folders (index_format.h).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "textindex/background_seal.h"
#include "textindex/document.h"
#include "textindex/index_format.h"
#include "textindex/in_memory_segment.h"
#include "textindex/page_postings.h"
#include "textindex/page_terms.h"
#include "textindex/sealed_segment.h"
#include "textindex/segment_reader.h"
#include "textindex/term_dictionary.h"
#include "textindex/tokenize_ahead.h"

// Guards the file-key sets of every index (test-and-insert by ingestion,
// refill by load_index). Process-wide; defined in inverted_index.cpp.
extern std::mutex g_indexed_docs_mutex;

class InvertedIndex {
 public:
  using Clock = std::chrono::steady_clock;
  // (first page id, last page id) of one segment.
  using PageRange = std::pair<int32_t, int32_t>;

  // Immutable once published. Segments hold ascending, disjoint page ranges;
  // empty segments are left out.
  struct Snapshot {
    std::vector<std::shared_ptr<ISegmentReader>> segments;
    std::vector<PageRange> ranges;  // ranges[i] belongs to segments[i]
    int32_t totalPages = 0;
    int32_t nextPageId = 0;  // the index's next page id at publication
    double averagePageLength = 0.0;  // 0 when there is no page

    // Position in segments of the segment whose range holds pageId, or -1.
    int64_t findSegment(int32_t pageId) const;
  };

  // A caller's copy of one snapshot; keeps its segments alive while it lives.
  struct IndexView : Snapshot {};

  static constexpr uint64_t kDefaultBufferedPageLimit = 32768;
  static constexpr uint64_t kDefaultSecondSealThreshold = 32768;
  static constexpr int64_t kDefaultFlushIntervalMs = 180000;
  static constexpr uint64_t kDefaultMergeCapFloor = 200000;
  // Every segment costs each query a term lookup and a column read, and each
  // open a folder load: merges keep the index near this many segments. Merges
  // run on their own thread, so a lower trigger costs rewrites, not latency.
  static constexpr uint64_t kDefaultMergeTrigger = 8;
  static constexpr uint64_t kDefaultMaxMergeWindow = 12;
  static constexpr uint64_t kDefaultResidentBudget = 734003200;  // 700 MiB
  static constexpr int32_t kDefaultRealtimeIntervalMs = 5000;
  // With a directory, what is held in expanded form stays bounded: a page
  // whose addition brings the writable segment's estimated bytes to this
  // seals and writes it. These seals, and the realtime seals of an index
  // with a directory, are built and written off the writer lock
  // (sealWholeInBackground_locked).
  static constexpr uint64_t kWritableBytesToWrite = uint64_t{128} << 20;

  // Sets the fields, takes the realtime interval of the engine settings, publishes the empty
  // snapshot and starts the background threads (startBackgroundThreads: the
  // flusher only when flushIntervalMs > 0, the merge thread always).
  explicit InvertedIndex(uint64_t bufferedPageLimit = kDefaultBufferedPageLimit,
                         uint64_t secondSealThreshold = kDefaultSecondSealThreshold,
                         int64_t flushIntervalMs = kDefaultFlushIntervalMs,
                         uint64_t mergeCapFloor = kDefaultMergeCapFloor);
  // stop_background_threads, then releases everything. Writes nothing.
  ~InvertedIndex();

  InvertedIndex(const InvertedIndex&) = delete;
  InvertedIndex& operator=(const InvertedIndex&) = delete;

  // ===== Adding pages (inverted_index.cpp) ===================================

  // Adds one page of the file that meta describes. Tokenising runs before
  // writerLock_ is taken; under it the page gets the next page id,
  // its terms are interned and its postings appended, then maybeAutoCommit
  // runs. Takes writerLock_ (and termLock_ inside it).
  void addDocument(const Document& page, const DocumentMeta& meta);
  // Adds the pages of one file, in order, exactly as addDocument would one
  // after another; a helper thread tokenises each page while the ones before
  // it are appended. A call while another thread's batch runs adds its pages
  // one by one on its own thread.
  void addDocuments(std::span<const Document> pages, const DocumentMeta& meta);

  // The term's id, created when new. Only writers change the dictionary, so
  // the writer looks a term up without termLock_ and takes it exclusively
  // only to insert a new one. REQUIRES: writerLock_ held.
  uint32_t internTerm(std::string_view term);

  // Builds a snapshot from the sealed segments and stores it atomically; the
  // previous one lives on while readers hold it. REQUIRES: writerLock_ held.
  void publishSnapshot();

  // ===== Reading (inverted_index.cpp; no writer lock) =========================

  // The term's id, or nothing when the index does not know it. Takes
  // termLock_ shared for the lookup only.
  std::optional<uint32_t> lookupTerm(std::string_view term) const;
  // Number of terms; termLock_ shared.
  uint64_t termCount() const;

  // A copy of the current snapshot.
  IndexView getView() const;

  // The stored page, or null when pageId is negative, not below the
  // snapshot's next page id, or in no sealed segment (an unsealed page). The
  // result shares ownership of the segment that holds the record, so it
  // stays valid whatever seals, merges or loads happen meanwhile.
  std::shared_ptr<const Document> getDocument(int32_t pageId) const;

  // The meta of the page's file, from the page's own segment; null as for
  // getDocument, or when that segment holds no meta under the page's
  // Document id. An offloaded meta is loaded first. Shares ownership of the
  // segment like getDocument.
  std::shared_ptr<const DocumentMeta> getDocumentMeta(int32_t pageId) const;

  // ===== Files and counters (inverted_index.cpp) =============================

  // Adds 1 to the unique-file counter (atomic, no lock).
  void addNewDoc();
  // The unique-file counter; no lock.
  int32_t getUniqueFileCount() const;

  // The file-key set. REQUIRES: g_indexed_docs_mutex held.
  bool containsFileKey_locked(const std::string& key) const;
  // Inserts the key; true when it was absent. Does not count the file.
  bool insertFileKey_locked(const std::string& key);
  // Ingestion's test-and-insert in one call: takes g_indexed_docs_mutex,
  // inserts the key and calls addNewDoc when the key was absent. True when
  // the caller should index the file. REQUIRES: g_indexed_docs_mutex not held.
  bool claimFileKey(const std::string& key);

  // ===== Sealing (seal: inverted_index.cpp; the rest: index_background.cpp) ===

  // Runs after every added page. REQUIRES: writerLock_ held.
  void maybeAutoCommit();

  // Moves the `count` lowest-numbered writable pages into a new sealed
  // segment, appends it, moves the open segment id above every segment id
  // allocated so far (when the seal did not move it already), resets the last
  // flushed page id, publishes a snapshot and wakes the merge thread. With
  // persist and a directory, the segment is first written
  // (persistSealedSegment_locked; on failure it stays pending, id -1) and the
  // index metadata is rewritten after publishing (save_global_metadata).
  // Nothing happens when count is 0 or the writable segment is empty.
  // REQUIRES: writerLock_ held.
  void seal(uint64_t count, bool persist = false);

  // The adding thread's seal of every writable page, with a directory: the
  // writable segment is swapped for an empty one and handed, with a fresh
  // folder, to backgroundSeal_, which builds, writes and frees it meanwhile;
  // the open segment id moves as seal() moves it. The segment is listed
  // (and searchable) once completeBackgroundSeal_locked takes it. Falls back
  // to seal(pages, true) when no folder can be made. REQUIRES: writerLock_
  // held, directory_ not empty.
  void sealWholeInBackground_locked();
  // Lists the background seal's segment, when one was started: waits for it,
  // appends it to the sealed segments (pending when its write failed),
  // publishes a snapshot, rewrites the metadata and wakes the merge thread.
  // Every step that reads or changes the sealed segments, the writable
  // segment's place on disk or the metadata calls this first, so the
  // segment always lands before any later one and no metadata is written
  // while its pages are in neither. REQUIRES: writerLock_ held.
  void completeBackgroundSeal_locked();
  // completeBackgroundSeal_locked without the metadata rewrite (for
  // save_global_metadata itself); true when a segment was listed.
  bool listBackgroundSeal_locked();

  // Seals every writable page at once, in memory, as the flusher's realtime
  // tick would within its interval: a change that is answered as done is
  // searchable when the answer leaves. The flusher writes it to disk later.
  // Takes writerLock_.
  void sealPendingPages();

  // Thread bodies. Each holds its own mutex except while waiting, and takes
  // writerLock_ for its work. An exception from a step is logged as one line
  // on stderr and the thread goes on.
  void flusherLoop();
  void mergeLoop();
  // One tick of the flusher: a due flush or realtime seal. A realtime seal
  // of an index with a directory is handed to the background and listed by
  // this tick once built (the writer lock is not held while it waits).
  // Takes writerLock_.
  void flusherStep();

  // Chooses the run of 2 to maxMergeWindow_ adjacent segments within the cap
  // that rewrites the fewest pages per segment it removes
  // (velq::chooseMergeWindow); copies its
  // segments into window and its first position into start. Segments loaded
  // offloaded never join a window and do not count towards mergeTrigger_:
  // their text stays in their folders. False when at most mergeTrigger_
  // other segments exist or no window qualifies. REQUIRES: writerLock_ held.
  bool pickMergeWindow(std::vector<std::shared_ptr<SealedSegmentReader>>& window,
                       uint64_t& start);
  // One merge attempt: pick under writerLock_, merge without it, swap in
  // under writerLock_ when the window is unchanged. True when merged.
  // REQUIRES: writerLock_ not held.
  bool tryMerge();
  // Builds the merged segment of a window (no lock needed: sealed segments
  // are immutable).
  std::shared_ptr<SealedSegmentReader> mergeSegments(
      const std::vector<std::shared_ptr<SealedSegmentReader>>& window);
  // Writes the merged segment to a fresh folder (allocateSegmentId_locked);
  // the window's folders are deleted only after the metadata that replaces
  // them is durable (the caller's save_global_metadata). False when the
  // write failed (the merge is then dropped). REQUIRES: writerLock_ held.
  // On success merged is replaced by its written twin.
  bool persistMergedSegment(std::shared_ptr<SealedSegmentReader>& merged, uint64_t start,
                            uint64_t count);
  // A window with a segment on disk is merged straight into the folder of
  // segmentId (created, empty), one term's joined column at a time, the
  // bytes exactly those of mergeSegments' result; returns the written twin,
  // or null (the folder removed, one line on stderr) when it fails. No lock
  // needed: the folder is fresh and sealed segments are immutable.
  std::shared_ptr<SealedSegmentReader> writeMergedSegment(
      const std::vector<std::shared_ptr<SealedSegmentReader>>& window, const std::string& dir,
      int32_t segmentId);

  // Stops and joins both threads; harmless when called twice or when no
  // thread runs. The index stays usable for reads, addDocument and
  // write_index. REQUIRES: writerLock_ not held.
  void stop_background_threads();

  // ===== Loading and writing (index_persistence.cpp) ==========================

  // Loads dir (see index_format.h for damaged files). True when dir holds an
  // index of the current version. Takes writerLock_ for the whole load.
  bool load_index(const std::string& dir);
  // Writes everything not yet on disk into dir; true when every write
  // succeeded. Takes writerLock_. Does not seal.
  bool write_index(const std::string& dir);
  // write_index into the directory this index's load adopted; false, with
  // nothing written, when it has none (never loaded, or its folder was
  // refused as damaged and must stay as it is). Takes writerLock_.
  bool write_index_to_own_directory();
  // write_index's body. REQUIRES: writerLock_ held.
  bool writeIndex_locked(const std::string& dir);
  // Writes every pending sealed segment and the new terms, then rewrites
  // dir's index metadata durably, and only then deletes the folders it no
  // longer names. Refuses (false, nothing written) an open id that is also
  // a listed segment. So the metadata never names a segment that is not on disk
  // and never drops pages that the previous one covered. On failure nothing
  // is deleted, the old metadata stays valid and the next flush retries.
  // REQUIRES: writerLock_ held, dir == the index directory.
  bool save_global_metadata(const std::string& dir);
  // Appends the terms not yet saved as one block; true when the delta is on
  // disk (then savedTermCount_ = terms_.size()). REQUIRES: writerLock_ held.
  bool persistTermDict_locked(const std::string& dir);
  // Replaces the dictionary with dir's term_dict (velq::readTermDictionary),
  // taking termLock_ exclusively. REQUIRES: writerLock_ held.
  void loadTermDict_locked(const std::string& dir);
  // Writes every sealed segment without an id, each to a fresh folder, and
  // rewrites the metadata when that wrote anything or a rewrite is owed.
  // REQUIRES: writerLock_ held.
  bool persistPendingSegments_locked(const std::string& dir);
  // Writes one sealed segment of a seal with persist: term dictionary delta,
  // a fresh folder from allocateSegmentId_locked, the four files; on success
  // replaces segment by its written twin (SealedSegmentReader::writtenTwin,
  // which reads text and postings from the folder) and sets the id. The
  // caller publishes a snapshot when segment is in sealedSegments_.
  // REQUIRES: writerLock_ held, directory_ not empty.
  bool persistSealedSegment_locked(std::shared_ptr<SealedSegmentReader>& segment);
  // A fresh segment id: the open segment id, skipping ids whose folder
  // exists or that a sealed segment holds; advances openSegmentId_ past the
  // id returned unless the open folder holds appended pages (then it stays
  // the open folder).
  // REQUIRES: writerLock_ held, directory_ not empty.
  int32_t allocateSegmentId_locked();
  // The resident budget in bytes, from the engine settings.
  static uint64_t residentIndexBudget();

  // The folder of the vector table whose entries name this index's pages;
  // load_index deletes it with the index directory when that holds another
  // version. Empty (the default): no vector table is touched. Takes
  // writerLock_.
  void setVectorTableToClear(const std::string& path);

  // Every page id below this value is on disk, in a segment or in the open
  // folder that the index metadata names, and survives a kill: the pages the
  // last successful metadata rewrite covered (after a load: the next page
  // id). Lock-free; never decreases except through a load.
  int32_t durablePageLimit() const { return durablePageLimit_.load(std::memory_order_acquire); }

  // ===== Test hooks =============================================================

  // Seals every writable page now, as the flusher would (inverted_index.cpp).
  // Takes writerLock_.
  void sealAllForTest(bool persist = false);
  // seal(count, persist) under writerLock_ (inverted_index.cpp).
  void sealForTest(uint64_t count, bool persist = false);
  // While paused the merge thread does not merge (index_background.cpp).
  void pauseMergeThreadForTest(bool paused);
  // The next `count` flusher ticks or merge attempts (with a window to
  // merge) throw, as a failure deep inside them would (index_background.cpp).
  void injectBackgroundFailuresForTest(int count);
  // One tryMerge on the calling thread, under mergeMutex_ (index_background.cpp).
  bool stepMergeForTest();
  // Replaces the resident budget of this index's later loads
  // (index_persistence.cpp). Takes writerLock_.
  void setResidentBudgetForTest(uint64_t bytes);
  // Counters read under writerLock_ (inverted_index.cpp).
  // Each lists a background seal first.
  uint64_t sealedSegmentCountForTest();
  uint64_t writablePageCountForTest();
  int32_t openSegmentIdForTest();
  // Replaces kWritableBytesToWrite for this index (inverted_index.cpp).
  void setWritableBytesToWriteForTest(uint64_t bytes);
  int32_t realtimeIntervalMsForTest() const { return static_cast<int32_t>(realtimeInterval_.count()); }

 private:
  // Starts the flusher (when flushInterval_ > 0) and the merge thread.
  // Called once, by the constructor.
  void startBackgroundThreads();
  // After a seal: moves the open segment id above every id allocated while
  // the folder openBefore was open, unless the seal moved it already; no page
  // is flushed to the new one yet. REQUIRES: writerLock_ held.
  void leaveOpenFolder_locked(int32_t openBefore);
  // velq::sealPrefix of the writable segment. REQUIRES: writerLock_ held.
  std::shared_ptr<SealedSegmentReader> sealPrefix_locked(uint64_t count);
  // Tokenises every field of one page, in field-name order, into `terms`
  // (PageTerm::field: the field's number in that order); returns the page
  // length, its number of terms. Needs no lock: `terms` is the caller's.
  static uint64_t tokenizeFields(const Document& page, const DocumentMeta& meta, velq::PageTerms& terms);
  // Everything of adding a page that needs no lock: its terms, its length
  // and the record the writable segment stores.
  static void preparePage(const Document& page, const DocumentMeta& meta, velq::PreparedPage& out);
  // The rest of addDocument: takes writerLock_, gives the page its id and
  // appends it. The stored record is moved out of `prepared`.
  void addPrepared(velq::PreparedPage& prepared, const DocumentMeta& meta);

  // Interns and appends the page's postings. REQUIRES: writerLock_ held.
  void appendPostings_locked(int32_t pageId, velq::PageTerms& terms);

  // --- durable state (index_persistence.cpp); all REQUIRE writerLock_ ---
  // Makes dir the index directory and forgets what was known of the disk:
  // every sealed segment becomes pending, the term dictionary unsaved and no
  // folder named. Used when the directory changes or its content is gone.
  void resetDiskState_locked(const std::string& dir);
  // The load proper, once the metadata has been read as ours.
  void loadStored_locked(const std::string& dir, const velq::index_format::IndexMetadata& stored);
  // Writes every pending sealed segment; false at the first failure.
  bool writePendingSegments_locked();
  // write_index's append of writable pages to the open folder.
  bool appendOpenSegment_locked(const std::vector<int32_t>& pageIds);
  // The open folder the next metadata names, and the highest writable page
  // it holds (see durableOpenSegmentId_).
  std::pair<int32_t, int32_t> chooseOpenFolder_locked() const;

  // The published snapshot: replaced whole by publishSnapshot, copied by
  // loadSnapshot. snapshotMutex_ is a leaf lock held only for the pointer
  // copy or swap (never while the old snapshot is destroyed), so readers do
  // not wait for writers. (A plain mutex rather than atomic<shared_ptr>: the
  // latter's internal lock bit is invisible to ThreadSanitizer.)
  std::shared_ptr<const Snapshot> loadSnapshot() const;
  // A sealed page of the current snapshot and the segment holding it; both
  // null when the snapshot has no such page.
  struct PageLocation {
    std::shared_ptr<ISegmentReader> segment;
    const Document* page = nullptr;
  };
  PageLocation locatePage(int32_t pageId) const;

  // --- data model, in order ---
  mutable std::mutex snapshotMutex_;
  std::shared_ptr<const Snapshot> snapshot_;  // guarded by snapshotMutex_
  mutable std::shared_mutex termLock_;
  velq::TermIdMap termIds_;  // written under termLock_ (see internTerm)
  // terms_[id]: the position in termIds_ of the entry holding the id's term
  // (each term is held once, in termIds_). Guarded by termLock_.
  std::vector<uint32_t> terms_;
  uint64_t savedTermCount_ = 0;  // leading terms already in term_dict
  // Length of term_dict's readable prefix as last loaded or written; an
  // append truncates a torn tail beyond it first.
  uint64_t termDictBytes_ = 0;
  std::vector<std::shared_ptr<SealedSegmentReader>> sealedSegments_;
  std::shared_ptr<InMemorySegmentReader> writable_;
  std::atomic<int32_t> nextPageId_{0};
  uint64_t bufferedPageLimit_;
  uint64_t secondSealThreshold_;
  std::chrono::milliseconds flushInterval_;  // <= 0: no flusher thread
  int32_t openSegmentId_ = 0;
  // The highest segment id allocated or loaded; a seal moves the open id
  // above it, so the open id never names a listed segment.
  int32_t highestAllocatedSegmentId_ = -1;
  int32_t lastFlushedPageId_ = -1;
  std::string directory_;
  std::atomic<int32_t> uniqueFileCount_{0};
  std::thread flusherThread_;
  std::atomic<bool> flusherStop_{false};
  std::mutex flusherMutex_;
  std::condition_variable flusherCv_;
  Clock::time_point lastSealTime_;
  uint64_t mergeTrigger_ = kDefaultMergeTrigger;
  uint64_t maxMergeWindow_ = kDefaultMaxMergeWindow;
  uint64_t mergeCapFloor_;
  std::thread mergeThread_;
  std::atomic<bool> mergeStop_{false};
  std::mutex mergeMutex_;
  std::condition_variable mergeCv_;
  velq::BackgroundSeal backgroundSeal_;  // start and take under writerLock_
  mutable std::mutex writerLock_;
  uint64_t residentBudget_ = kDefaultResidentBudget;
  std::chrono::milliseconds realtimeInterval_{kDefaultRealtimeIntervalMs};  // 0: off
  Clock::time_point lastRealtimeSeal_;
  Clock::time_point lastFlush_;
  std::unordered_set<std::string> fileKeys_;  // guarded by g_indexed_docs_mutex
  // --- what the durable index metadata says (all guarded by writerLock_) ---
  // Folders it names: the listed segments and the open folder. A folder is
  // deleted only once a durable rewrite stops naming it.
  std::vector<int32_t> durableFolderIds_;
  // The open folder it names (-1: none) and the highest page of that folder
  // still only in the writable segment's care. While the writable segment
  // holds a page at or below that id which no newer folder holds, the next
  // metadata keeps naming this folder, so a partial seal never drops pages
  // that were on disk.
  int32_t durableOpenSegmentId_ = -1;
  int32_t durableOpenHighPageId_ = -1;
  // A metadata rewrite failed or is owed; the next flush retries it.
  bool metadataDirty_ = false;
  std::atomic<int32_t> durablePageLimit_{0};
  std::string vectorTableToClear_;
  std::optional<uint64_t> residentBudgetOverride_;
  // Per indexed field, bare term id -> id of the field's term ("text_" +
  // term and so on), kNoFieldTerm until first seen: a page interns each of
  // its distinct tokens twice, and this halves the dictionary lookups.
  // Valid while the dictionary only grows; emptied when a load replaces it.
  // Guarded by writerLock_.
  static constexpr uint32_t kNoFieldTerm = UINT32_MAX;
  std::vector<std::vector<uint32_t>> fieldTermCache_;
  // Interns fieldTerm, the field term of `bare` in the field at `slot`, and
  // remembers it in the field's cache (a slot below 0 has none).
  // REQUIRES: writerLock_ held, fieldTermCache_ holds every field's cache.
  uint32_t fieldTermId_locked(int slot, uint32_t bare, std::string_view fieldTerm);

  // --- the steps of appendPostings_locked; all REQUIRE writerLock_ ---
  // Sets the ids of every page term the dictionary and field caches know.
  void resolveKnownTerms(std::vector<velq::PageTerm>& terms);
  // Interns what resolveKnownTerms left unknown of one page term.
  void internPageTerm(velq::PageTerm& term);
  // Appends every term of pagePostings_ to its column, then clears it.
  void appendPagePostings(int32_t pageId);
  // appendPostings_locked's page-local table, kept from page to page so
  // that a page allocates nothing. Guarded by writerLock_.
  velq::PagePostings pagePostings_;
  // addDocuments' helper, one batch at a time (batchMutex_).
  std::mutex batchMutex_;
  velq::TokenizeAhead tokenizeAhead_{&InvertedIndex::preparePage};
  // --- test hook state ---
  std::atomic<bool> mergePaused_{false};
  uint64_t writableBytesToWrite_ = kWritableBytesToWrite;  // guarded by writerLock_
  std::atomic<int> injectedFailures_{0};
  // Throws once for each failure injected. REQUIRES: writerLock_ held.
  void throwInjectedFailure();
};

namespace velq {

// VELQUARIN_REALTIME_SEARCH_MS as the realtime interval: null -> 5000;
// leading blanks and a sign allowed, anything after the digits ignored;
// negative -> 0 (realtime sealing off); no digits or outside int32 -> 5000.
int32_t parseRealtimeIntervalMs(const char* value);

// VELQUARIN_RESIDENT_BUDGET as bytes: null -> 734003200 (700 MiB); a last
// character K, M or G (either case) multiplies by 1024, 1048576 or
// 1073741824; the rest is read as an unsigned decimal number after leading
// blanks, stopping at the first non-digit; no digits or outside 64 bits ->
// 734003200.
uint64_t parseResidentBudget(const char* value);

// What the service settles at start-up for every index it makes: the realtime
// sealing interval in milliseconds (0: off) and the resident budget in bytes.
// Set before any index exists (the defaults stand until then); an index reads
// the interval when it is made and the budget when it loads.
struct EngineSettings {
  int32_t realtime_search_ms = InvertedIndex::kDefaultRealtimeIntervalMs;
  uint64_t resident_budget = InvertedIndex::kDefaultResidentBudget;
};
void set_engine_settings(const EngineSettings& settings);
EngineSettings engine_settings();

}  // namespace velq
