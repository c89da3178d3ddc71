#pragma once
// A literal byte pattern searched in texts that may come from outside (a
// grep pattern of a request against every page of a library), so the search
// must stay linear in the text whatever the pattern: Boyer-Moore with the
// good-suffix rule (std::boyer_moore_searcher), never Horspool or a naive
// scan, which are quadratic on texts such as "aaaa..." against "baaa...a".
//
// A search that resumes after each occurrence (non-overlapping hits) reads
// every byte of the text a bounded number of times in all.
//
// Case-insensitive patterns fold ASCII letters only (A-Z to a-z); every other
// byte, each byte of a multi-byte UTF-8 character included, compares as it
// is. The text is folded once per LiteralMatcher, not per search.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace velq {

// ASCII letters lowered, every other byte kept, written into out (replaced).
void fold_ascii_into(std::string_view text, std::string& out);

// Not copyable or movable: the searcher's tables point into the pattern.
class LiteralPattern {
 public:
  static constexpr size_t npos = std::string_view::npos;

  LiteralPattern(std::string_view pattern, bool caseSensitive);
  LiteralPattern(const LiteralPattern&) = delete;
  LiteralPattern& operator=(const LiteralPattern&) = delete;

  size_t length() const { return pattern_.size(); }
  bool empty() const { return pattern_.empty(); }
  bool caseSensitive() const { return caseSensitive_; }

  // The first occurrence at or after from in a text that is already in the
  // form the pattern compares (folded for a case-insensitive pattern); npos
  // when there is none, the pattern is empty or the rest of the text is
  // shorter than it.
  size_t findPrepared(std::string_view text, size_t from) const;

 private:
  using Searcher = std::boyer_moore_searcher<std::string::const_iterator>;

  const bool caseSensitive_;
  const std::string pattern_;  // folded when case-insensitive
  const Searcher searcher_;
};

// One text searched many times with one pattern. Holds views of both: the
// text and the pattern must outlive it.
class LiteralMatcher {
 public:
  LiteralMatcher(const LiteralPattern& pattern, std::string_view text);

  // The first occurrence at or after from; npos as for findPrepared.
  size_t find(size_t from) const { return pattern_.findPrepared(prepared_, from); }

 private:
  const LiteralPattern& pattern_;
  std::string folded_;  // the folded text; empty for a case-sensitive pattern
  std::string_view prepared_;
};

// One search of pattern in text from `from`; builds the pattern's tables
// each call (for short texts, such as metadata fields).
size_t find_literal(std::string_view text, std::string_view pattern, size_t from, bool caseSensitive);

}  // namespace velq
