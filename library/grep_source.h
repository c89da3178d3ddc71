#pragma once
// Literal grep over one source's documents: finds a byte pattern (not a
// query) in the stored text of the library, a group library or the notes
// vault, and reports per document and kind (item, note, annotation) where it
// occurs (grep_scan.h gives the snippets).
//
// Sources: "zotero" scans the library's own documents (no group items, no
// vault notes); "zotero-group:<id>" the library's pages of that group;
// "obsidian" and "all" scan the vault alone; any other name nothing.
//
// Result (keys in ascending byte order when written):
//   {"results": entries, "total": their number, "totalMatches": the sum of
//    their "matchCount", "truncated": an entry was left out past k (or one
//    failed), "scanned": {"bytes": bytes counted against the budget, "docs":
//    documents gathered, "elapsedMs": whole ms on a monotonic clock,
//    "pages": non-empty pages handed to the scanner}}
// Entries:
//   item:       {"authors", "id", "itemType": "document", "matchCount",
//                "matchesTruncated", "snippets", "source", "title",
//                "type": "item", "year" (only when the date holds one)}
//   note:       {"excerpt" (the joined notes, cut to 200 bytes at a
//                character boundary), "id", "matchCount", "matchesTruncated",
//                "noteType": "child", "parentId", "snippets", "source",
//                "type": "note"}
//   annotation: {"id", "itemTitle", "matchCount", "matchesTruncated",
//                "source", "text", "type": "annotation"}
//
// The budget (maxScanBytes, checked before each unit) and maxMatches (a hit
// beyond it) end the scan early without failing it and without setting
// "truncated". Read-only: one view of each index read is held for the call,
// so pages sealed later are not seen and nothing read is freed meanwhile.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "textindex/searcher.h"

class InvertedIndex;

namespace velq {

inline constexpr size_t kGrepExcerptBytes = 200;

struct GrepRequest {
  std::string source = "all";
  std::vector<std::string> targets;  // "items", "notes", "annotations"
  std::string pattern;
  bool caseSensitive = false;
  bool wholeWord = false;
  Searcher::Filters filters;  // "collections", "tags", "creators", "title"
  int64_t k = 10;             // entries listed per kind
  int64_t maxMatches = 1000;  // hits counted per entry and kind
  int64_t maxSnippetsPerDoc = 3;
  int64_t maxScanBytes = int64_t{256} << 20;
  // For a group source: the keys of the group's live items (live_group_keys);
  // its pages of other keys (deleted items, or every item of a deleted
  // group) are not gathered. Unset: no such limit.
  std::optional<std::vector<std::string>> groupKeys;
};

// The first run of four ASCII digits that is not followed by a digit and
// lies in 1000..2999 (the byte before the run is not examined).
std::optional<int32_t> grep_year(std::string_view date);

// The grep over the given indexes (either may be null: nothing to gather
// there). quillmere_grep_source runs it over the process's library and vault.
nlohmann::json grep_indexes(const InvertedIndex* library, const InvertedIndex* vault, const GrepRequest& request);

}  // namespace velq

// True when name equals one element of targets.
bool grep_target_requested(const std::vector<std::string>& targets, std::string_view name);

nlohmann::json quillmere_grep_source(const velq::GrepRequest& request);
