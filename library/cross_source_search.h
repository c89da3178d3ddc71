#pragma once
// Ranked document search across sources: the notes vault alone ("obsidian"),
// or the library and the vault together ("all"), where the library's
// documents and the vault's notes are fused by reciprocal rank fusion on
// their keys, so that each key is listed once.
//
// Library entry of an "all" search: an object of the library search result
// array (library_search.h) with "Source": "zotero" and without "Pages" and
// "References". Vault entries: vault_search.h.
//
// Runs on the calling thread; the vault index is held through its shared
// handle for the whole call, and no writer lock is taken.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "textindex/searcher.h"

// "obsidian": the vault's entries (up to 2 x k); "all": the fused list, at
// most k objects; any other source: []. A vault without an index counts as
// an empty one.
nlohmann::json quillmere_search_docs(const std::string& source, const std::string& query, int32_t k,
                                     double minShouldMatch, const Searcher::Filters& filters);

namespace velq {

// The fusion of "all" over two lists of objects, library first: position i
// of a list adds 1 / (61 + i) to its "Key"'s score (objects without a string
// "Key" are passed over); keys come by score, highest first, equal scores by
// their best position, lower first (then in order of first appearance). A
// key present in both lists gives the vault's object, a key present twice in
// one list the later object. At most k objects (none for k 0 or less).
nlohmann::json fuse_by_key(const nlohmann::json& library, const nlohmann::json& vault, int32_t k);

}  // namespace velq
