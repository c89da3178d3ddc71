#pragma once
// Literal grep, one text at a time: where a byte pattern occurs in one unit
// (a page, a title, a tag, the joined notes...), as snippets of the
// surrounding text with the line, column and offset of every hit.
//
// Snippet (keys in ascending byte order when written):
//   {"field": the unit's field name, null for pages,
//    "hits": the window's first kMaxHitsPerSnippet hits, each
//            {"column": UTF-8 characters before the hit in its line + 1,
//             "hitLength": pattern bytes, "hitStart": byte offset in "text",
//             "line": 1-based, "offset": byte offset in the unit + base},
//    "hitsTruncated": more hits than listed, "leading": the window starts
//    after the unit's first byte, "page": the unit's page number (null when
//    not above 0), "text": the window, "trailing": it ends before the unit's
//    end}
//
// A window is the hit's line, or the hit with kGrepContextBytes on each side
// when that line is longer than kMaxLineWindowBytes; its edges move outwards
// to UTF-8 character boundaries, blanks are trimmed up to the hit, and
// windows that touch or overlap merge. Occurrences never overlap.
//
// Every position derived from a hit stays within the unit, and line and
// column tracking move forward only, so a unit costs time linear in its
// length however many hits it holds.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "common/literal_search.h"

namespace velq {

inline constexpr size_t kMaxHitsPerSnippet = 20;
inline constexpr size_t kMaxLineWindowBytes = 240;
inline constexpr size_t kGrepContextBytes = 60;

// Limits of one grep call.
struct GrepLimits {
  int64_t maxSnippets = 3;   // per entry and kind
  int64_t maxMatches = 1000; // per entry and kind
  int64_t maxScanBytes = int64_t{256} << 20;  // the whole call
};

// What the units of one entry and kind share.
struct GrepTally {
  nlohmann::json snippets = nlohmann::json::array();
  int64_t matchCount = 0;
  bool truncated = false;  // a snippet was left out
};

// What the whole call shares: the budget, and the flag that ends the scan
// (budget spent, or a hit beyond maxMatches found).
struct GrepBudget {
  int64_t bytesScanned = 0;
  bool stop = false;
};

// One unit's identity in its snippets.
struct GrepUnit {
  std::string_view text;
  const char* field = nullptr;  // null: a page
  int32_t page = 0;
  int64_t baseOffset = 0;
};

}  // namespace velq

// True for the ASCII bytes 0-9, A-Z, a-z and _.
bool grep_is_word_byte(uint8_t byte);

// The first occurrence of pattern at or after from, or npos; ASCII letters
// compare without case unless caseSensitive. For one search in a short text.
size_t grep_find(std::string_view text, std::string_view pattern, uint64_t from, bool caseSensitive);

// Scans one unit and appends its snippets to tally. Does nothing when the
// scan is stopped, the pattern is empty or the unit is empty; stops the scan
// (and reads nothing) when the budget is spent before the unit starts; a
// unit that starts under the budget is scanned whole and counted whole.
void grep_scan_unit(const velq::GrepUnit& unit, const velq::LiteralPattern& pattern, bool wholeWord,
                    const velq::GrepLimits& limits, velq::GrepTally& tally, velq::GrepBudget& budget);
