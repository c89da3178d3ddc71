#include "common/literal_search.h"

#include <algorithm>

namespace velq {
namespace {

std::string folded_copy(std::string_view text, bool fold) {
  std::string out;
  if (fold) {
    fold_ascii_into(text, out);
  } else {
    out.assign(text);
  }
  return out;
}

}  // namespace

void fold_ascii_into(std::string_view text, std::string& out) {
  out.resize(text.size());
  // Branch-free so that the compiler vectorises it: folding is one pass over
  // every page a case-insensitive grep reads.
  std::transform(text.begin(), text.end(), out.begin(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return static_cast<char>(byte | (static_cast<unsigned char>(byte - 'A') < 26 ? 0x20 : 0));
  });
}

LiteralPattern::LiteralPattern(std::string_view pattern, bool caseSensitive)
    : caseSensitive_(caseSensitive),
      pattern_(folded_copy(pattern, !caseSensitive)),
      searcher_(pattern_.begin(), pattern_.end()) {}

size_t LiteralPattern::findPrepared(std::string_view text, size_t from) const {
  if (pattern_.empty() || from > text.size() || text.size() - from < pattern_.size()) return npos;
  // The searcher is typed on the pattern's iterators; the text is searched
  // through the same iterator type over a view's bytes.
  const char* begin = text.data() + from;
  const char* end = text.data() + text.size();
  auto hit = searcher_(begin, end);
  if (hit.first == end) return npos;
  return static_cast<size_t>(hit.first - text.data());
}

LiteralMatcher::LiteralMatcher(const LiteralPattern& pattern, std::string_view text) : pattern_(pattern) {
  if (pattern.caseSensitive()) {
    prepared_ = text;
  } else {
    fold_ascii_into(text, folded_);
    prepared_ = folded_;
  }
}

size_t find_literal(std::string_view text, std::string_view pattern, size_t from, bool caseSensitive) {
  if (pattern.empty() || text.size() < pattern.size()) return LiteralPattern::npos;
  const LiteralPattern prepared(pattern, caseSensitive);
  return LiteralMatcher(prepared, text).find(from);
}

}  // namespace velq
