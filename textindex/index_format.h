#pragma once
// The on-disk index directory format, written down once, and every path
// under an index directory (nothing else builds these paths by hand).
//
// ---------------------------------------------------------------------------
// Conventions
//   Integers little-endian, unaligned: int32, uint32, uint64, uint8.
//   str          uint32 byte length + bytes (UTF-8, no terminator)
//   byte vector  uint32 count + bytes; int32 vector: uint32 count + int32s
//   Paths are dir + "/" + name on every platform.
//   Magic: the 23 ASCII bytes of VELQUARIN_TEXT_INDEX_VERSION, no length.
//   Records and terms are always written in ascending id order, so the same
//   content gives the same bytes.
//
// ---------------------------------------------------------------------------
// <index dir>/metadata    rewritten whole (temp + fsync + rename)
//   offset 0   23   magic
//   offset 23   4   int32  next page id
//   offset 27   4   uint32 segment count c
//   offset 31   4   uint32 open segment id (never one of the ids below)
//   offset 35  4*c  uint32 segment ids of the sealed segments, in index order;
//                   0xFFFFFFFF for a segment not written yet (a load skips it)
//   A fresh index with no segment: 35 bytes.
//
// <index dir>/term_dict   append-only
//   blocks to the end of the file: uint32 n, then n str. A term's id is its
//   position over the whole file counting from 0. A repeated term keeps its
//   first id (the later position is never looked up).
//
// <index dir>/<segment id in decimal>/   one folder per written segment
//   metadata        magic + uint32 page count (not checked on reading)
//   forward_index   page records, ascending page id:
//                     0   4  int32  page id
//                     4   8  uint64 page length in tokens
//                     12  4  int32  metadata id (Document::id)
//                     16  1  uint8  codec (0 raw, 1 zstd)
//                     17  4  uint32 raw size
//                     21  4  uint32 stored size s
//                     25  s  stored text (an offloaded page points here)
//                     25+s 4 int32  page number
//   doc_meta        meta records (layout in document.h), ascending id; list
//                   fields joined with the escaping of list_field.h
//   inverted_index  posting batches: uint32 term count t, then t entries of
//                     uint32 term id; uint8 compressed (0/1);
//                     1: uint32 block count k, k x (uint32 last id +
//                        byte vector of one NewPFD block)
//                     0: int32 vector of page ids, ascending;
//                     the positions block (posting_column.h)
//                   in ascending term id. A sealed segment holds one batch;
//                   the open segment's folder may hold one batch per
//                   write_index call (always uncompressed), whose columns a
//                   reader appends in file order.
//   load_summary    optional: what a full check of forward_index and
//                   inverted_index found, with their stamps; an open whose
//                   files still carry them skips re-reading them
//                   (segment_summary.h). Never synced; ignored when missing,
//                   damaged or stale.
//
// ---------------------------------------------------------------------------
// Reading damaged files
//   * A record, block or batch cut short by the end of its file is a torn
//     tail: it is dropped and everything before it is kept.
//   * Every length and count is checked against the bytes left in the file
//     before it sizes anything (binary_io.h checked reads).
//   * A segment whose complete records break an invariant (page ids not
//     strictly ascending or negative, an unknown codec, a raw page whose raw
//     size differs from its stored size, a column that fails
//     PostingColumn::isConsistent, a posting naming a page the segment does
//     not hold) is refused whole with one line on standard error, and the
//     index goes on without it. A segment whose term ids reach beyond the
//     term dictionary is refused by the index the same way.
//   * A refused or unreadable segment's folder is never deleted by a load.
//   * A listed segment's postings and page text stay in its files after the
//     load has checked them (stored_postings.h), in full or through a current
//     load_summary: a file cut short or changed after that check is met when
//     a search reads it, as a PostingsReadError (or an empty page text),
//     never as a crash.
//   * The index metadata: missing -> no index; shorter than the magic, or a
//     complete magic followed by a cut or impossible body -> damaged: the load
//     fails and leaves everything in place; a complete, different magic ->
//     another version: the only case in which a load deletes the directory.
//
// ---------------------------------------------------------------------------
// Writing durably (the service is only ever killed)
//   * Whole-file rewrites (index metadata) go through writeFileDurably.
//   * A segment folder is written once, whole, and never rewritten: every
//     segment written whole (seal with persist, pending segment, merge result)
//     goes to a fresh folder whose id comes from the open segment id (see
//     InvertedIndex::allocateSegmentId_locked): an id whose folder already
//     exists is skipped. The folder becomes live only when the rewritten
//     index metadata names it.
//   * Folders that the new metadata no longer names (merged-away segments,
//     the open folder whose pages were sealed) are deleted only after that
//     metadata is durable, with removeTreeWithin.
//   * The open segment's folder is append-only: write_index appends
//     forward_index, then doc_meta, then inverted_index, syncs each, and
//     truncates all three back to their old sizes when any append fails; a
//     crash mid-way leaves at worst pages without postings, never postings
//     without pages. Its "metadata" count is rewritten whole.
//   * term_dict is append-only: a failed append is truncated back; an append
//     first truncates a torn tail left by an earlier crash (the loader
//     reports the length of the readable prefix).

#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

// The version magic at the start of every metadata file.
inline constexpr char VELQUARIN_TEXT_INDEX_VERSION[] = "VELQUARIN_TEXT_INDEX_V4";

namespace velq::index_format {

inline constexpr uint64_t kMagicSize = sizeof(VELQUARIN_TEXT_INDEX_VERSION) - 1;  // 23
static_assert(kMagicSize == 23);
inline constexpr std::string_view kMagic{VELQUARIN_TEXT_INDEX_VERSION, kMagicSize};

inline constexpr uint64_t kPageRecordHeaderSize = 25;  // bytes before the stored text
inline constexpr uint32_t kUnwrittenSegmentId = 0xFFFFFFFFu;

inline constexpr char kMetadataFile[] = "metadata";
inline constexpr char kTermDictFile[] = "term_dict";
inline constexpr char kForwardIndexFile[] = "forward_index";
inline constexpr char kDocMetaFile[] = "doc_meta";
inline constexpr char kInvertedIndexFile[] = "inverted_index";
// A cache of what a full check of the other files found (segment_summary.h).
inline constexpr char kLoadSummaryFile[] = "load_summary";
// Suffix of temporary files; no listing treats it as data.
inline constexpr char kTempSuffix[] = ".tmp";

// --- Paths ---
std::string indexMetadataPath(const std::string& indexDir);
std::string termDictPath(const std::string& indexDir);
// indexDir + "/" + segmentId in decimal. REQUIRES: segmentId >= 0.
std::string segmentDir(const std::string& indexDir, int32_t segmentId);
std::string segmentMetadataPath(const std::string& segmentDir);
std::string forwardIndexPath(const std::string& segmentDir);
std::string docMetaPath(const std::string& segmentDir);
std::string invertedIndexPath(const std::string& segmentDir);
// Where writeFileDurably stages path's new content.
std::string tempPathFor(const std::string& path);

// --- The index metadata file ---
struct IndexMetadata {
  int32_t nextPageId = 0;
  uint32_t openSegmentId = 0;
  std::vector<uint32_t> segmentIds;  // kUnwrittenSegmentId for a pending one
};

enum class MetadataStatus {
  kOk,
  kMissing,       // the file cannot be opened
  kOtherVersion,  // a complete magic that is not ours (readMagic holds it)
  kDamaged,       // shorter than the magic, or a cut or impossible body
};

std::string encodeIndexMetadata(const IndexMetadata& metadata);
// Parses the whole file content. readMagic receives the first 23 bytes read,
// padded with NUL bytes when the file is shorter (for the mismatch message).
MetadataStatus decodeIndexMetadata(std::string_view bytes, IndexMetadata& out,
                                   std::string& readMagic);
// Reads and parses indexDir's metadata file.
MetadataStatus readIndexMetadata(const std::string& indexDir, IndexMetadata& out,
                                 std::string& readMagic);

// A segment folder's "metadata" content: magic + uint32 page count.
std::string encodeSegmentMetadata(uint32_t pageCount);

// --- Durable file operations (all report failure; none throws) ---

// Writes bytes to tempPathFor(path), fsyncs it, renames it over path and
// fsyncs the folder: path then holds the old or the whole new content,
// whatever happens. On failure the temporary file is removed, one line goes
// to standard error and false is returned.
bool writeFileDurably(const std::string& path, std::string_view bytes);

// Creates the folder and its parents. False (with one line on standard
// error) when it cannot be created or is not a folder.
bool createDirectories(const std::string& dir);

// Flushes a file's or a folder's content to disk. False on failure.
bool syncPath(const std::string& path);

// Truncates an existing file to size (rolling back a failed append). False on
// failure.
bool truncateFile(const std::string& path, uint64_t size);

// Deletes target with everything in it, never following a symbolic link (a
// link is removed, not its target) and only when target lies strictly inside
// root or is root itself, with no symbolic link among the path's components
// below root. Returns false, deleting nothing, when target is outside root;
// true when target is gone afterwards (a missing target counts as gone).
bool removeTreeWithin(const std::string& root, const std::string& target);

}  // namespace velq::index_format
