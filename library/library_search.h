#pragma once
// The one ranked search over the user's library (shared or private index):
// BM25 over every field, fused with the page ids of a vector search, grouped
// into documents, returned as the library search result array:
//   [{"Annotations": text, "Creators": joined, "DocumentId": metadata id,
//     "Key": key (absent when the document's first listed page has no meta),
//     "Notes": joined, "Pages": [{"PageContent": text, "PageNo": n}, ...],
//     "References": text, "Tags": joined, "Title": text}, ...]
// Documents come in the order of their first page in the fused ranking; a
// document lists only its pages among the first topK fused pages. Lists are
// joined with single spaces (an empty item keeps its spaces).
//
// Runs on the calling thread without the index's writer lock; pages and metas
// are held through the index's lookups while they are read.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "textindex/searcher.h"

class InvertedIndex;

// The fusion constant of the library search.
inline constexpr int32_t kLibraryFusionK = 60;

// topK 0 or less gives []. Vector ids the index does not know are dropped
// before fusion. filters and minShouldMatch go to Searcher::search as given.
nlohmann::json search_all_fields_on(const InvertedIndex& index, const std::string& query, int32_t topK,
                                    const std::vector<int32_t>& vectorIds, double minShouldMatch,
                                    const Searcher::Filters& filters);

// On the private library index when isPrivate, else on the shared one.
nlohmann::json search_all_fields(const std::string& query, bool isPrivate, int32_t topK,
                                 const std::vector<int32_t>& vectorIds, double minShouldMatch,
                                 const Searcher::Filters& filters);

namespace velq {
// The items joined with one space between neighbours.
std::string join_with_spaces(const std::vector<std::string>& items);
}  // namespace velq
