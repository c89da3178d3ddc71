#pragma once
// Document frequencies of the corpus's terms under the shared tokeniser, the
// raw material of the query sets.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bench/compare/corpus.h"

namespace velq::bench {

using Tokenizer = std::function<std::vector<std::string>(std::string_view)>;

struct TermStat {
  std::string term;
  std::string surface;       // a word the tokeniser turns into exactly this term; empty when none was found
  std::uint32_t df = 0;      // pages holding the term in any field
  std::uint32_t titleDf = 0; // pages holding it in the title
};

struct Vocabulary {
  std::uint64_t pages = 0;
  std::vector<TermStat> terms;
  // The distinct term ids (indexes into terms) of every sampled page: terms
  // that occur together, for AND queries that match something.
  std::vector<std::vector<std::uint32_t>> samples;
};

class VocabularyBuilder {
 public:
  VocabularyBuilder(Tokenizer tokenize, std::uint32_t sampleEvery);
  void add(const Page& page);
  Vocabulary finish();

 private:
  std::uint32_t intern(const std::string& term);
  void noteSurfaces(std::string_view text);

  Tokenizer tokenize_;
  std::uint32_t sampleEvery_;
  Vocabulary vocab_;
  std::vector<std::uint32_t> pageTerms_;
  std::vector<std::uint32_t> titleTerms_;
  std::unordered_map<std::string, std::uint32_t> ids_;
};

// The surface word for `term`: the term itself when the tokeniser leaves it
// unchanged, else a candidate seen in the text; nothing otherwise.
std::optional<std::string> surfaceOf(const std::string& term, const Tokenizer& tokenize);

}  // namespace velq::bench
