/*
 * Finds the non-overlapping occurrences of a literal pattern in one text unit and turns them into
 * JSON snippets. grep_scan_unit takes successive hits from a LiteralMatcher and drops those that
 * fail the whole-word test. It gets line and column from a forward-only LineTracker and the line
 * end from a forward-only NextNewline. An open Window grows while windows touch. The window is
 * flushed into the GrepTally when a later window starts past its end, and again at the end of the
 * unit. The tally is shared by the units of one entry and kind; the GrepBudget is shared by the
 * whole call.
 */
#include "library/grep_scan.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace velq {
namespace {

// A hit's byte offset in the unit, with its 1-based line and column.
struct Hit {
  size_t offset = 0;
  int64_t line = 1;
  int64_t column = 1;
};

bool continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

bool blank(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// Bytes a character starting with this byte spans, as columns count them:
// a lead byte of 2, 3 or 4 bytes, every other byte one character.
size_t char_span(char c) {
  // 0xC3 gives 2, 0xE2 gives 3 and 0xF0 gives 4; continuation bytes and bytes from 0xF8 up give 1.
  const auto byte = static_cast<unsigned char>(c);
  if ((byte & 0xE0) == 0xC0) return 2;
  if ((byte & 0xF0) == 0xE0) return 3;
  if ((byte & 0xF8) == 0xF0) return 4;
  return 1;
}

// Line and column of increasing positions in one unit, each byte read once.
class LineTracker {
 public:
  explicit LineTracker(std::string_view text) : text_(text) {}

  // REQUIRES: at is not below the previous call's.
  void advanceTo(size_t at) {
    // Each newline between the last scanned byte and at starts a new line and restarts column
    // counting at that line's start.
    while (scan_ < at) {
      const void* newline = std::memchr(text_.data() + scan_, '\n', at - scan_);
      if (newline == nullptr) {
        scan_ = at;
        break;
      }
      scan_ = static_cast<size_t>(static_cast<const char*>(newline) - text_.data()) + 1;
      ++line_;
      lineStart_ = scan_;
      columnPos_ = scan_;
      columnChars_ = 0;
    }
    // Characters that start at or after the line start and end at or before
    // `at`; one that straddles `at` is counted by a later position.
    while (columnPos_ < at) {
      // Example: in "a\né b" with at = 5 (the "b"), the line starts at 2. "é" spans bytes 2 and 3
      // and the space is byte 4, so column() is 3.
      const size_t span = char_span(text_[columnPos_]);
      if (columnPos_ + span > at) break;
      columnPos_ += span;
      ++columnChars_;
    }
  }

  int64_t line() const { return line_; }
  int64_t column() const { return columnChars_ + 1; }
  size_t lineStart() const { return lineStart_; }

 private:
  std::string_view text_;
  // The first byte not yet searched for "\n".
  size_t scan_ = 0;
  int64_t line_ = 1;
  size_t lineStart_ = 0;
  // The first byte of the current line not yet counted as a column character.
  size_t columnPos_ = 0;
  int64_t columnChars_ = 0;
};

// The first "\n" at or after increasing positions, each byte read once.
class NextNewline {
 public:
  explicit NextNewline(std::string_view text) : text_(text) {}

  size_t from(size_t at) {
    // Positions only grow: no "\n" lies in [searchedFrom_, found_).
    if (searched_ && at >= searchedFrom_ && at <= found_) return found_;
    // Otherwise searches afresh from at to the text's end; found_ becomes text.size() when no
    // newline is left.
    const void* newline = std::memchr(text_.data() + at, '\n', text_.size() - at);
    found_ = newline == nullptr ? text_.size() : static_cast<size_t>(static_cast<const char*>(newline) - text_.data());
    searchedFrom_ = at;
    searched_ = true;
    return found_;
  }

 private:
  std::string_view text_;
  size_t searchedFrom_ = 0;
  size_t found_ = 0;
  bool searched_ = false;
};

struct Window {
  size_t start = 0;
  size_t end = 0;
  std::vector<Hit> hits;
};

// Once maxSnippets snippets are in the tally, the window is dropped and the tally marked
// truncated. The dropped window's hits stay counted in matchCount.
void flush(const GrepUnit& unit, size_t patternLength, const GrepLimits& limits, Window& window,
           GrepTally& tally) {
  if (static_cast<int64_t>(tally.snippets.size()) >= limits.maxSnippets) {
    tally.truncated = true;
    return;
  }
  nlohmann::json hits = nlohmann::json::array();
  const size_t listed = std::min(window.hits.size(), kMaxHitsPerSnippet);
  for (size_t i = 0; i < listed; ++i) {
    const Hit& hit = window.hits[i];
    // hitStart is relative to the window's start; offset is relative to the unit plus baseOffset.
    hits.push_back({{"column", hit.column},
                    {"hitLength", patternLength},
                    {"hitStart", hit.offset - window.start},
                    {"line", hit.line},
                    {"offset", static_cast<int64_t>(hit.offset) + unit.baseOffset}});
  }
  tally.snippets.push_back(
      {{"field", unit.field ? nlohmann::json(unit.field) : nlohmann::json()},
       {"hits", std::move(hits)},
       {"hitsTruncated", window.hits.size() > kMaxHitsPerSnippet},
       {"leading", window.start > 0},
       {"page", unit.page > 0 ? nlohmann::json(unit.page) : nlohmann::json()},
       {"text", std::string(unit.text.substr(window.start, window.end - window.start))},
       {"trailing", window.end < unit.text.size()}});
}

}  // namespace
}  // namespace velq

bool grep_is_word_byte(uint8_t byte) {
  return (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
         byte == '_';
}

size_t grep_find(std::string_view text, std::string_view pattern, uint64_t from, bool caseSensitive) {
  // A from beyond the text gives npos before the narrowing cast.
  if (from > text.size()) return std::string_view::npos;
  return velq::find_literal(text, pattern, static_cast<size_t>(from), caseSensitive);
}

void grep_scan_unit(const velq::GrepUnit& unit, const velq::LiteralPattern& pattern, bool wholeWord,
                    const velq::GrepLimits& limits, velq::GrepTally& tally, velq::GrepBudget& budget) {
  using velq::Window;
  const std::string_view text = unit.text;
  if (budget.stop || pattern.empty() || text.empty()) return;
  if (budget.bytesScanned >= limits.maxScanBytes) {
    budget.stop = true;
    return;
  }
  // The whole unit is charged before any byte is searched, so the budget check above only stops
  // the scan between units.
  budget.bytesScanned += static_cast<int64_t>(text.size());

  const size_t length = pattern.length();
  const velq::LiteralMatcher matcher(pattern, text);
  velq::LineTracker lines(text);
  velq::NextNewline newline(text);
  Window open;
  bool isOpen = false;

  size_t p = 0;
  while (true) {
    // matchCount is read before the search so that, once maxMatches is reached, one more
    // occurrence is still looked for. If it exists, the stop flag ends the whole call.
    const int64_t noted = tally.matchCount;
    const size_t m = matcher.find(p);
    if (noted >= limits.maxMatches) {
      if (m != velq::LiteralPattern::npos) budget.stop = true;
      break;
    }
    if (m == velq::LiteralPattern::npos) break;
    const size_t hitEnd = m + length;
    // Searching resumes at the hit's end, so hits never overlap and m only grows, as
    // LineTracker::advanceTo and NextNewline::from require.
    p = hitEnd;
    if (wholeWord) {
      // Bytes other than ASCII letters, digits and _ count as word boundaries, so non-ASCII
      // neighbours never reject a hit.
      const bool wordBefore = m > 0 && grep_is_word_byte(static_cast<uint8_t>(text[m - 1]));
      const bool wordAfter = hitEnd < text.size() && grep_is_word_byte(static_cast<uint8_t>(text[hitEnd]));
      if (wordBefore || wordAfter) continue;
    }
    ++tally.matchCount;
    lines.advanceTo(m);

    // The window starts as the hit's line, up to the next newline after the hit. Its edges then
    // move outward off UTF-8 continuation bytes, and blanks are trimmed inward, never past the
    // hit.
    size_t start = lines.lineStart();
    size_t end = newline.from(hitEnd);
    // Example: a 3-byte hit at 500 in a 1000-byte line gives the window 440 to 563.
    if (end - start > velq::kMaxLineWindowBytes) {
      start = m > velq::kGrepContextBytes ? m - velq::kGrepContextBytes : 0;
      end = std::min(text.size(), hitEnd + velq::kGrepContextBytes);
    }
    while (start > 0 && velq::continuation_byte(text[start])) --start;
    while (end < text.size() && velq::continuation_byte(text[end])) ++end;
    while (start < m && velq::blank(text[start])) ++start;
    while (end > hitEnd && velq::blank(text[end - 1])) --end;

    // A window that starts at or before the open one's end merges into it, so touching windows
    // join too.
    if (!isOpen || open.end < start) {
      if (isOpen) velq::flush(unit, length, limits, open, tally);
      open = Window{start, end, {}};
      isOpen = true;
    } else {
      open.end = std::max(open.end, end);
    }
    open.hits.push_back({m, lines.line(), lines.column()});
  }
  // The last open window is flushed here, since no later hit will close it.
  if (isOpen) velq::flush(unit, length, limits, open, tally);
}
