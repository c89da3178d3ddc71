#pragma once
// Passage search: inside one document (one item key), the text windows that
// best answer a query.
//
// The document's pages are ranked with BM25 under a filter on the key
// field. That filter admits every page whose key shares a term with the key,
// so only pages whose key equals the key exactly count, and the ranking is
// read deeper until it has found as many of those as it wants (or runs out):
// a note whose key shares a common word with every other note is still
// found. In each counted page the window where the query's words are
// densest is chosen; the page's rank weight J starts at 1 and falls by 0.7
// per counted page, and passages are ordered by (density + 1) x J.
//
// Passage (keys in ascending byte order when written):
//   {"page": page number, or null when below 1,
//    "score": J rounded to four decimals,
//    "text": the window, as stored (not lower-cased)}
//
// Read-only; runs on the calling thread without the index's writer lock.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

class InvertedIndex;

namespace velq {

// Window geometry: a text of at most kSingleWindowBytes is one window;
// longer texts are cut into windows of kPassageWindowBytes every
// kPassageWindowStep bytes.
inline constexpr size_t kSingleWindowBytes = 1600;
inline constexpr size_t kPassageWindowBytes = 1200;
inline constexpr size_t kPassageWindowStep = 900;

struct TextWindow {
  size_t start = 0;
  size_t length = 0;
};

// The windows of a page text. Window edges that would fall inside a UTF-8
// character move to its boundary (the start forward, the end back), so no
// window splits a character and none grows past kPassageWindowBytes.
std::vector<TextWindow> passage_windows(std::string_view text);

// Query words counted at most: as many as the searcher reads query tokens;
// every word is sought in every window, so a request cannot multiply that
// work without bound.
inline constexpr size_t kMaxPassageQueryWords = 1024;

// The distinct lower-case ASCII words (runs of letters and digits) of the
// query, in order of first occurrence, the first kMaxPassageQueryWords of
// them; not stemmed, stop words kept.
std::vector<std::string> passage_query_words(std::string_view query);

// Total non-overlapping occurrences of the words in the ASCII-lower-cased
// window (inside longer words too), divided by (window bytes / 1000 + 1).
double window_density(std::string_view window, const std::vector<std::string>& words);

}  // namespace velq

// At most n passages (10 when n is below 1), best first; [] for an empty
// query, a key the index does not hold, or no hit in the document.
nlohmann::json quillmere_search_passages_on(const InvertedIndex& index, const std::string& key,
                                            const std::string& query, int32_t n);
// On the private library index when isPrivate, else the shared one.
nlohmann::json quillmere_search_passages(const std::string& key, const std::string& query, int32_t n,
                                         bool isPrivate);
// On the vault index for "obsidian" ([] while there is none), the private
// library for "mydocs-private", the shared library for any other source.
nlohmann::json quillmere_search_passages_source(const std::string& source, const std::string& key,
                                                const std::string& query, int32_t n);
