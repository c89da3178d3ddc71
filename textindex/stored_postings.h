#pragma once
// StoredPostings: the postings of a written segment, left in its
// "inverted_index" file (index_format.h). Memory holds only where each term's
// entry lies; a column is read (pread, or through the read-ahead of a
// SequentialReads pass) and decoded when asked for, and the caller holds the
// decoded column for as long as it reads it.
//
// Entries are kept sorted by term id; a term with entries in several batches
// (an open folder's appends) has them in file order, and its column is their
// pages joined.
//
// Damage: the loader checked every entry when it built the list. A file cut
// short or changed after that is met on a later read: column() then throws
// PostingsReadError naming the file and the term, and never reads outside
// what it allocated. Columns decoded for searches are kept in the process's
// ColumnCache (column_cache.h) within its budget; a search finding one there
// does not read it again.
//
// Memory: the entry table is packed to a few bytes an entry (see below);
// an index keeps every segment's table for as long as it is open.
//
// Threads: immutable after construction; column() may run on any number of
// threads at once.

#include <cstdint>
#include <istream>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/read_only_file.h"
#include "textindex/posting_column.h"

namespace velq {

// kShort only from checkTermEntry: the bytes given end inside the entry while
// the file goes on.
enum class TermEntryRead { kOk, kTorn, kBad, kShort };

// Reads one term entry of a batch (id, compressed flag, blocks or plain ids,
// positions block) into column, which must be empty. kTorn when the bytes
// end first (checked against budget, which is decreased by what was read);
// kBad, with problem set, for complete bytes that cannot be right: a
// compressed flag above 1 or a column that fails PostingColumn::isConsistent.
TermEntryRead readTermEntry(std::istream& in, uint64_t& budget, uint32_t& termId,
                            PostingColumn& column, std::string& problem);

// The same reading and the same verdicts as readTermEntry, on bytes read
// from a file that goes on for fileLeft bytes from their start, without
// building a column: the entry's page ids go to ids (decoded, ascending) and
// its byte length to size. kShort when bytes end inside the entry before the
// file does (read more and call again); kTorn and kBad as readTermEntry.
// When several verdicts apply, a cut entry is torn before it is bad.
TermEntryRead checkTermEntry(std::span<const uint8_t> bytes, uint64_t fileLeft, uint32_t& termId,
                             uint64_t& size, std::vector<int32_t>& ids, std::string& problem);

// A stored column that cannot be read back as the load saw it.
class PostingsReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// While one lives on a thread, that thread's passes over every term
// (column(termId, false)) read each file whose entries lie one after another
// through a read-ahead buffer of its own, instead of one pread per entry: a
// merge or rewrite asks for terms in ascending order, which is the order of
// a sealed segment's entries. Errors are those of the pread per entry (a
// read-ahead that fails falls back to it). Passes nest; the innermost serves.
// Memory: the read-ahead's bytes (or the largest entry) per file read during
// the pass, freed with it.
class SequentialReads {
 public:
  static constexpr size_t kReadAhead = size_t{512} << 10;

  // readAhead: bytes read at once per file (at least the entry asked for).
  explicit SequentialReads(size_t readAhead = kReadAhead);
  ~SequentialReads();
  SequentialReads(const SequentialReads&) = delete;
  SequentialReads& operator=(const SequentialReads&) = delete;

 private:
  friend class StoredPostings;
  struct Window {
    uint64_t owner = 0;  // StoredPostings::cacheOwner_
    uint64_t start = 0;  // file offset of bytes[0]
    std::vector<char> bytes;
  };
  // The window of owner, made empty on first use.
  Window& windowOf(uint64_t owner);

  size_t readAhead_;
  std::vector<Window> windows_;
  SequentialReads* outer_;
};

class StoredPostings {
 public:
  struct Entry {
    uint64_t offset = 0;  // of the entry's first byte (its term id)
    uint32_t termId = 0;
    uint32_t size = 0;  // bytes of the whole entry
    bool operator==(const Entry&) const = default;
  };

  // entries: sorted by term id, a term's entries in file order. Decoded page
  // ids must lie in firstPageId .. lastPageId (the segment's pages).
  StoredPostings(std::shared_ptr<const platform::ReadOnlyFile> file, std::vector<Entry> entries,
                 int32_t firstPageId, int32_t lastPageId);

  // The term's column; null when the segment has no entry for it. keep (a
  // search's read): from the column cache, or read and decoded now into
  // plain ids and cached. Not keep (a merge's or a rewrite's pass over every
  // term): read now, its blocks as stored, and not cached. Throws PostingsReadError when
  // the bytes cannot be read or do not decode to a consistent column within
  // the segment's pages.
  std::shared_ptr<const PostingColumn> column(uint32_t termId, bool keep = true) const;

  bool contains(uint32_t termId) const;
  // Distinct term ids, ascending.
  std::vector<uint32_t> termIds() const;
  uint64_t termCount() const { return termCount_; }
  // -1 when there is no entry.
  int64_t maxTermId() const { return count_ == 0 ? int64_t{-1} : int64_t{termIdAt(count_ - 1)}; }
  const std::string& path() const { return file_->path(); }

  // Every entry as given to the constructor, in its order (tests and
  // diagnostics: the table below is rebuilt from its packed form).
  std::vector<Entry> entries() const;
  // Bytes the entry table holds in memory.
  uint64_t tableBytes() const;

 private:
  // [first, end) of termId's entries.
  std::pair<size_t, size_t> range(uint32_t termId) const;
  // sequential: a pass over every term, which reads ahead (readAhead).
  void readEntry(const Entry& entry, PostingColumn& column, bool sequential) const;
  // The entry's bytes: from the thread's SequentialReads window (refilled
  // when the entry is not inside it), or null when there is no pass or the
  // read-ahead fails (the caller then reads the entry alone).
  char* readAhead(const Entry& entry) const;
  // One entry decoded as a plain column; false (column unspecified) when it
  // does not decode, throws as readEntry when it cannot be read.
  bool readEntryPlain(const Entry& entry, PostingColumn& column) const;
  [[noreturn]] void fail(uint32_t termId, const char* what) const;

  // The entry table, packed: an index holds millions of entries and keeps
  // them for its whole run. Entries go in blocks of kBlock; a block keeps
  // its first term id (samples_), a 64-bit base offset (so files past 4 GiB
  // need nothing else) and, per entry, fields of the block's widths: the
  // term id less the first one, then the start less the base and the size.
  // When the entries lie one after another in the file (one batch, in term
  // order: every sealed segment) the base is the block's first start, an
  // entry starts where the ones before it in its block end, and only the
  // size is kept (the starts would take several bits more an entry).
  static constexpr size_t kBlock = 64;
  struct Block {
    uint64_t base = 0;
    uint64_t bitAt = 0;  // of the block's first entry in bits_
    uint8_t termBits = 0;
    uint8_t startBits = 0;
    uint8_t sizeBits = 0;
    unsigned entryBits() const { return unsigned{termBits} + startBits + sizeBits; }
  };
  uint64_t field(uint64_t at, unsigned width) const;
  uint32_t termIdAt(size_t i) const;
  Entry entryAt(size_t i) const;

  size_t count_ = 0;
  std::shared_ptr<const platform::ReadOnlyFile> file_;
  bool contiguous_ = false;
  uint64_t entriesEnd_ = 0;  // end of the last entry, when contiguous_
  std::vector<Block> blocks_;
  std::vector<uint64_t> bits_;  // one word more than the fields need
  // The term id of every kBlock-th entry (each block's first), for range().
  std::vector<uint32_t> samples_;
  uint64_t termCount_ = 0;
  int32_t firstPageId_ = 0;
  int32_t lastPageId_ = -1;
  uint64_t cacheOwner_;  // this object's key in the column cache
};

}  // namespace velq
