#pragma once
// Ranked search of the notes vault: the vault index's best pages turned into
// one entry per note, best note first.
//
// Vault entry (keys in ascending byte order when written):
//   {"Collections": [folders], "Creators": joined, "DocumentId": metadata id,
//    "Key": key (never empty), "PublishTime": text, "Source": "obsidian",
//    "Tags": [tags], "Title": text, "fileName": text, "totalPages": n}
// Tags and collections come back with the no-break spaces that protect them
// inside the index turned into ordinary spaces.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "textindex/searcher.h"

class InvertedIndex;

// Searches the best 2 x k pages and keeps each note at its best page, so it
// returns up to 2 x k entries (not cut to k). Pages without a meta or with an
// empty key are passed over. k 0 or less gives [].
nlohmann::json vault_search_entries(const InvertedIndex& index, const std::string& query, int32_t k,
                                    double minShouldMatch, const Searcher::Filters& filters);
