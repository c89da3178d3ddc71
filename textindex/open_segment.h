#pragma once
// The open segment's folder: pages that write_index has put on disk while
// they still sit in the writable segment (layout in index_format.h).
//
// The folder is append-only and is only ever appended to by the run that
// created it, which knows the exact length of each of its files. One append
// writes forward_index, then doc_meta, then inverted_index, syncing each,
// and last rewrites the folder's "metadata" page count durably; on any
// failure the three files are cut back to their lengths before the append.
// So the count names exactly the pages whose records, metas and postings are
// all complete: a reader keeps the first `count` pages and drops the rest as
// an unfinished append (a crash can leave pages or postings after them).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "textindex/in_memory_segment.h"
#include "textindex/segment_reader.h"

namespace velq {

// Appends the writable pages pageIds (ascending, all held by writable) to the
// open folder dir, created when missing: one page record each, one meta
// record per file that writable holds a meta for, and one uncompressed batch
// of every column cut to the pages. True when all of it is durable.
// REQUIRES: the index's writer lock (writable is read); dir was created by
// this run or does not exist.
bool appendOpenSegmentPages(const std::string& dir, const InMemorySegmentReader& writable,
                            const std::vector<int32_t>& pageIds);

// What a load puts back into the writable segment.
struct OpenSegmentContent {
  DocumentMap documents;
  MetaMap metas;  // the metas of the kept pages' files
  LengthMap lengths;
  PostingMap postings;      // cut to the kept pages
  int32_t highestKept = -1;  // -1 when nothing was kept
  // Over every readable page record, kept or not: page ids up to it may have
  // been handed out already.
  int32_t highestSeen = -1;
};

// Reads the open folder dir and keeps its complete pages (the first `count`)
// whose ids are above `above` (pages at or below it are already in a listed
// segment). Null when the folder cannot be read as a segment.
std::optional<OpenSegmentContent> readOpenSegment(const std::string& dir, int32_t above);

}  // namespace velq
