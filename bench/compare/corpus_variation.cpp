/*
 * Rewrites text deterministically for each cycle of a repeated corpus. varyText copies every byte
 * that is not part of a qualifying ASCII word unchanged and gives each word of four or more
 * characters to varyWord. varyWord hashes the word with the cycle: one hash in eight appends a
 * suffix and one in sixty-four swaps two inner letters, so a word changes the same way each time
 * it occurs in a cycle. varyFile applies varyText to a file's title, abstract and pages and gives
 * the copy a new key and creators.
 */
#include "bench/compare/corpus_variation.h"

#include <array>
#include <cctype>

#include "bench/compare/synthetic_meta.h"

namespace velq::bench {
namespace {

constexpr std::array kSuffixes = {"s", "ed", "er", "ing", "ly", "al", "ness", "ment"};

bool isAsciiAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

std::string varyWord(std::string_view word, std::uint32_t cycle) {
  std::uint64_t h = stableHash(word, cycle);
  std::string out(word);
  if (h % 8 == 0) {
    out += kSuffixes[(h >> 8) % kSuffixes.size()];
  } else if (h % 64 == 1) {
    // i is between 1 and size-2, so the first and last characters never move. Example, "word": i =
    // 1 swaps positions 1 and 2; i = 2 has no inner neighbour to its right and swaps with 1; both
    // give "wrod".
    std::size_t i = 1 + (h >> 16) % (out.size() - 2);
    std::swap(out[i], out[i + 1 < out.size() - 1 ? i + 1 : i - 1]);
  }
  return out;
}

}  // namespace

std::string varyText(std::string_view text, std::uint32_t cycle) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  std::size_t i = 0;
  while (i < text.size()) {
    // A word is a run of ASCII letters and digits not glued to a non-ASCII
    // byte, so that no multi-byte character is ever split.
    if (!isAsciiAlnum(text[i])) {
      out += text[i++];
      continue;
    }
    std::size_t start = i;
    while (i < text.size() && isAsciiAlnum(text[i])) ++i;
    std::string_view word = text.substr(start, i - start);
    bool glued = (start > 0 && static_cast<unsigned char>(text[start - 1]) >= 0x80) ||
                 (i < text.size() && static_cast<unsigned char>(text[i]) >= 0x80);
    if (word.size() >= 4 && !glued) out += varyWord(word, cycle);
    else out.append(word);
  }
  return out;
}

CorpusFile varyFile(const CorpusFile& file, std::uint32_t cycle, Rng& rng) {
  CorpusFile copy;
  copy.meta.key = makeItemKey(rng);
  copy.meta.title = varyText(file.meta.title, cycle);
  copy.meta.abstract = varyText(file.meta.abstract, cycle);
  copy.meta.source = file.meta.source + " (cycle " + std::to_string(cycle) + ")";
  copy.meta.creators = makeCreators(rng);
  copy.meta.tags = file.meta.tags;
  copy.pages.reserve(file.pages.size());
  for (const auto& page : file.pages) copy.pages.push_back(varyText(page, cycle));
  return copy;
}

}  // namespace velq::bench
