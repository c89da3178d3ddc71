#pragma once
// "grep": a literal pattern scan of one source ("all", the default, scans
// the vault), answered with the result object of library/grep_source.h.
//
// Parameters: "targets" (non-empty array; its strings "items", "notes" and
// "annotations" are used, in order, repeats kept), "pattern" (non-empty, at
// most kMaxGrepPatternBytes), "k" (10, 1..50), "maxMatches" (1000, 1..1000),
// "maxSnippetsPerDoc" (3, 1..10), "maxScanBytes" (268435456 when absent or
// below 1, at most kMaxGrepScanBytes), "caseSensitive" and "wholeWord"
// (booleans, false), "filters" (as for "search"). A group source scans only
// the group's live items, as "search" does: none for a deleted group.
// Until the start-up load of the indexes the source reads has ended, it
// waits for it, as "search" does.

#include <cstdint>
#include <nlohmann/json.hpp>

#include "library/grep_source.h"

namespace quillmere_rpc {

// A pattern comes from the request and sizes the searcher's tables.
inline constexpr size_t kMaxGrepPatternBytes = 1024;
inline constexpr int64_t kDefaultGrepScanBytes = int64_t{256} << 20;
inline constexpr int64_t kMaxGrepScanBytes = int64_t{1} << 30;

// The checked and bounded parameters; throws DomainError as rpc_grep.
velq::GrepRequest grep_request_from_params(const nlohmann::json& params);

nlohmann::json rpc_grep(const nlohmann::json& params);

}  // namespace quillmere_rpc
