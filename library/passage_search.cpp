/*
 * Finds the best passages of one document for a query. ranked_pages_of_key takes pages from the
 * key-filtered BM25 ranking and keeps those whose meta key matches exactly. passage_windows cuts
 * each kept page's text into windows, and window_density scores each window by the query words
 * from passage_query_words. The densest window of each page becomes a candidate, weighted by the
 * page's rank. The candidates are sorted and the first n are returned.
 */
#include "library/passage_search.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>
#include <utility>

#include "common/literal_search.h"
#include "library/source_index.h"
#include "textindex/inverted_index.h"
#include "textindex/searcher.h"

namespace velq {
namespace {

// This tests for a UTF-8 continuation byte (10xxxxxx); window edges step past these so they land
// on a character boundary.
bool continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

bool ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char ascii_lower_char(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

struct Candidate {
  double sortKey = 0.0;
  nlohmann::json passage;
};

int32_t passage_count(int32_t n) { return n < 1 ? 10 : n; }

// Pages wanted from the ranking: 40 by default, else 4 x n (in 64 bits,
// capped).
int32_t wanted_pages(int32_t n) {
  if (n < 1) return 40;
  // For example, n = 600,000,000 gives 2,400,000,000 in 64 bits, which is capped to INT32_MAX
  // rather than wrapping.
  return static_cast<int32_t>(std::min<int64_t>(4 * static_cast<int64_t>(n), std::numeric_limits<int32_t>::max()));
}

// The first `wanted` ranked pages whose meta carries exactly this key, with
// their metas; the ranking is read deeper (doubling) while other keys that
// share a term with this one crowd it out and more pages remain.
std::vector<std::pair<int32_t, std::shared_ptr<const DocumentMeta>>> ranked_pages_of_key(
    const InvertedIndex& index, const std::string& key, const std::string& query, int32_t wanted) {
  Searcher searcher(index);
  const Searcher::Filters filters = {{"key", {key}}};
  std::vector<std::pair<int32_t, std::shared_ptr<const DocumentMeta>>> pages;
  int64_t depth = wanted;
  size_t examined = 0;  // ranked pages already looked at: a deeper ranking starts with them
  while (true) {
    const int32_t asked = static_cast<int32_t>(std::min<int64_t>(depth, std::numeric_limits<int32_t>::max()));
    const std::vector<int32_t> ranked = searcher.search(query, asked, 0.5, filters);
    // Starting at examined skips the prefix that was already judged in the shallower search, so no
    // page is added twice.
    for (size_t i = examined; i < ranked.size() && pages.size() < static_cast<size_t>(wanted); ++i) {
      auto meta = index.getDocumentMeta(ranked[i]);
      if (meta && meta->key == key) pages.emplace_back(ranked[i], std::move(meta));
    }
    examined = ranked.size();
    // The ranking is exhausted when it returned fewer pages than asked, or when asked has reached
    // the cap; otherwise the doubling would never stop. For example, wanted 40 with 10 matches
    // asks 40, then 80, then 160.
    const bool exhausted = ranked.size() < static_cast<size_t>(asked) || asked == std::numeric_limits<int32_t>::max();
    if (pages.size() >= static_cast<size_t>(wanted) || exhausted) return pages;
    depth *= 2;
  }
}

}  // namespace

std::vector<TextWindow> passage_windows(std::string_view text) {
  std::vector<TextWindow> windows;
  if (text.size() <= kSingleWindowBytes) {
    windows.push_back({0, text.size()});
    return windows;
  }
  // For a 3000-byte text the starts are 0, 900, 1800 and 2700, giving windows [0,1200),
  // [900,2100), [1800,3000) and a short [2700,3000).
  for (size_t start = 0; start < text.size(); start += kPassageWindowStep) {
    size_t begin = start;
    size_t end = std::min(start + kPassageWindowBytes, text.size());
    while (begin < end && continuation_byte(text[begin])) ++begin;
    while (end > begin && end < text.size() && continuation_byte(text[end])) --end;
    windows.push_back({begin, end - begin});
  }
  return windows;
}

std::vector<std::string> passage_query_words(std::string_view query) {
  std::vector<std::string> words;
  std::unordered_set<std::string> seen;
  std::string pending;
  // A word is dropped when it repeats one already seen, or once kMaxPassageQueryWords words are
  // held. Any byte that is not an ASCII letter or digit ends the word, so UTF-8 bytes split words.
  auto finish = [&] {
    if (!pending.empty() && words.size() < kMaxPassageQueryWords && seen.insert(pending).second)
      words.push_back(pending);
    pending.clear();
  };
  for (char c : query) {
    if (ascii_alnum(c)) {
      pending.push_back(ascii_lower_char(c));
    } else {
      finish();
    }
  }
  finish();
  return words;
}

double window_density(std::string_view window, const std::vector<std::string>& words) {
  std::string folded;
  fold_ascii_into(window, folded);
  uint64_t count = 0;
  for (const auto& word : words) {
    // A word longer than the window cannot occur in it (and would size the
    // searcher's tables by what the request sent).
    if (word.size() > folded.size()) continue;
    // Words are lower case already, so they are sought as they are in the
    // folded window.
    const LiteralPattern pattern(word, true);
    for (size_t at = pattern.findPrepared(folded, 0); at != LiteralPattern::npos;
         at = pattern.findPrepared(folded, at + word.size()))
      ++count;
  }
  // For example, 3 hits in a 1200-byte window give 3 / (1.2 + 1), about 1.36; the +1 keeps short
  // windows from dividing by almost zero.
  return static_cast<double>(count) / (static_cast<double>(window.size()) / 1000.0 + 1.0);
}

}  // namespace velq

nlohmann::json quillmere_search_passages_on(const InvertedIndex& index, const std::string& key,
                                            const std::string& query, int32_t n) {
  const auto ranked = velq::ranked_pages_of_key(index, key, query, velq::wanted_pages(n));
  const std::vector<std::string> words = velq::passage_query_words(query);

  std::vector<velq::Candidate> candidates;
  double weight = 1.0;  // J
  for (const auto& [pageId, meta] : ranked) {
    auto page = index.getDocument(pageId);
    if (!page) continue;
    const std::string text = getDocText(page.get());
    if (!text.empty()) {
      const std::string_view view(text);
      velq::TextWindow best;
      // Starting at -1 lets the first window win even when its density is zero; the strict
      // comparison keeps the earlier of equal windows.
      double bestDensity = -1.0;
      for (const velq::TextWindow& window : velq::passage_windows(view)) {
        const double density = velq::window_density(view.substr(window.start, window.length), words);
        if (density > bestDensity) {
          bestDensity = density;
          best = window;
        }
      }
      nlohmann::json passage = {{"page", page->pageNumber >= 1 ? nlohmann::json(page->pageNumber) : nlohmann::json()},
                                {"score", std::round(10000.0 * weight) / 10000.0},
                                {"text", std::string(view.substr(best.start, best.length))}};
      // The +1 lets pages with no hits still rank by weight. For example, a first page at density
      // 0 scores 1.0, and a second at density 0.5 scores 1.5 x 0.7 = 1.05.
      candidates.push_back({(bestDensity + 1.0) * weight, std::move(passage)});
    }
    // Every found page of the document lowers the weight of those after it,
    // an empty one included.
    weight *= 0.7;
  }
  // The sort is stable, so candidates with equal keys keep ranking order.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const velq::Candidate& a, const velq::Candidate& b) { return a.sortKey > b.sortKey; });

  nlohmann::json passages = nlohmann::json::array();
  const size_t limit = static_cast<size_t>(velq::passage_count(n));
  for (auto& candidate : candidates) {
    if (passages.size() >= limit) break;
    passages.push_back(std::move(candidate.passage));
  }
  return passages;
}

nlohmann::json quillmere_search_passages(const std::string& key, const std::string& query, int32_t n,
                                         bool isPrivate) {
  return quillmere_search_passages_on(*velq::library_index(isPrivate), key, query, n);
}

nlohmann::json quillmere_search_passages_source(const std::string& source, const std::string& key,
                                                const std::string& query, int32_t n) {
  const velq::IndexHandle index = velq::index_for_source(source);
  // No index for the source is answered like an empty index, with an empty array.
  if (!index) return nlohmann::json::array();
  return quillmere_search_passages_on(*index, key, query, n);
}
