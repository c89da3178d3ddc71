/*
 * Builds a collection task's context: when both vector interfaces exist and are ready, the prompt
 * is embedded and searched in the vector table, and the hits at or above the threshold become page
 * ids; those ids, the prompt and a filter on the paper keys then go to the library search, whose
 * JSON comes back as text.
 */
#include "ai/collection_context.h"

#include <charconv>
#include <optional>

#include "common/json_util.h"

namespace velq::ai {
namespace {

// Page ids are int32 decimal texts; a sign, blanks or trailing bytes are not.
std::optional<int32_t> decimal_id(const std::string& text) {
  int32_t value = 0;
  const char* end = text.data() + text.size();
  if (text.empty() || text.front() == '+') return std::nullopt;
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // ptr != end rejects trailing bytes: "12a" parses 12 but stops at 'a'; a value outside int32
  // sets result_out_of_range.
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

}  // namespace

std::vector<int32_t> vector_page_ids(const std::vector<VectorHit>& hits) {
  std::vector<int32_t> ids;
  for (const VectorHit& hit : hits) {
    // Negated so that a NaN score, which fails every comparison, is skipped too: 0.69 is dropped
    // and 0.7 is kept.
    if (!(hit.score >= kVectorScoreThreshold)) continue;
    if (auto id = decimal_id(hit.id)) ids.push_back(*id);
  }
  return ids;
}

std::vector<int32_t> vector_ids_for(const CollectionSearch& search, const std::string& prompt) {
  if (search.embedder == nullptr || search.vector_search == nullptr) return {};
  try {
    if (!search.vector_search->ready() || !search.embedder->ready()) return {};
    const std::vector<float> query = search.embedder->embed(prompt);
    if (query.size() != kQueryVectorLength) return {};
    return vector_page_ids(search.vector_search->search(query, kCollectionSearchSize));
  } catch (...) {
    // The task goes on with the text-only search, as it does without the
    // vector table.
    return {};
  }
}

std::string collection_context(const CollectionSearch& search, const std::string& prompt,
                               const std::vector<std::string>& paper_keys) {
  const Searcher::Filters filters{{"key", paper_keys}};
  const std::vector<int32_t> vectorIds = vector_ids_for(search, prompt);
  const nlohmann::json found =
      search.library_search(prompt, kCollectionSearchSize, vectorIds, kCollectionMinShouldMatch, filters);
  return dump_json(found);
}

}  // namespace velq::ai
