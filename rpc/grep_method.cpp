/*
 * Turns "grep" params into a velq::GrepRequest. Source, targets and pattern are checked first, in
 * that order of errors, and then the numeric limits are bounded. rpc_grep waits for the source's
 * start-up load before it hands the request to the scanner.
 */
#include "rpc/grep_method.h"

#include <algorithm>
#include <limits>
#include <string>

#include "common/json_params.h"
#include "library/group_store.h"
#include "library/start_up_load.h"
#include "rpc/domain_error.h"
#include "rpc/params.h"
#include "rpc/search_filters.h"
#include "rpc/source_ref.h"

namespace quillmere_rpc {

velq::GrepRequest grep_request_from_params(const nlohmann::json& params) {
  // The true argument lets "all" through, which scans the vault.
  const SourceRef source = resolve_source(params, true);
  auto targets = params.find("targets");
  if (targets == params.end() || !targets->is_array() || targets->empty())
    throw DomainError("invalid_params", "params.targets (non-empty array) is required");
  velq::GrepRequest request;
  request.pattern = require_string(params, "pattern");
  for (const auto& target : *targets) {
    // Non-string and unknown target names are skipped without error; only an empty result is
    // refused.
    if (!target.is_string()) continue;
    const auto& name = target.get_ref<const std::string&>();
    if (name == "items" || name == "annotations" || name == "notes") request.targets.push_back(name);
  }
  if (request.targets.empty())
    throw DomainError("invalid_params", "params.targets must contain items, annotations or notes");
  // The length is checked after the targets, so a request with both faults reports the targets.
  if (request.pattern.size() > kMaxGrepPatternBytes)
    throw DomainError("invalid_params",
                      "params.pattern must be at most " + std::to_string(kMaxGrepPatternBytes) + " bytes");

  request.source = source.name;
  // As "search": a group is its live items, and a deleted group has none.
  if (source.is_group) request.groupKeys = live_group_keys(source.name);
  request.k = velq::int_param(params, "k", 10, 1, 50);
  request.maxMatches = velq::int_param(params, "maxMatches", 1000, 1, 1000);
  request.maxSnippetsPerDoc = velq::int_param(params, "maxSnippetsPerDoc", 3, 1, 10);
  // Below 1 (or absent) is the default; above the cap is the cap.
  const int64_t scanBytes = velq::int_param(params, "maxScanBytes", 0, std::numeric_limits<int64_t>::min(),
                                                 std::numeric_limits<int64_t>::max());
  // For example, -5 or 0 becomes 268435456 (256 MiB), and 2^31 is cut to 2^30.
  request.maxScanBytes = scanBytes < 1 ? kDefaultGrepScanBytes : std::min(scanBytes, kMaxGrepScanBytes);
  request.caseSensitive = velq::bool_param(params, "caseSensitive", false);
  request.wholeWord = velq::bool_param(params, "wholeWord", false);
  // Filters are read as for "search".
  request.filters = filter_keys_from_params(params);
  return request;
}

nlohmann::json rpc_grep(const nlohmann::json& params) {
  velq::GrepRequest request = grep_request_from_params(params);
  // Scanned before the load ends, the source would hold nothing.
  velq::wait_for_source_load(request.source);
  return quillmere_grep_source(request);
}

}  // namespace quillmere_rpc
