/*
 * Builds a Vocabulary by streaming pages through VocabularyBuilder. add tokenises every field of a
 * page and interns each term to a dense id. Each term counts once per page in df, and in titleDf
 * when it occurs in the title. Every sampleEvery-th page also keeps its distinct ids as a sample
 * and offers its raw words as surface forms. finish settles each term's surface, clears the id map
 * and moves the vocabulary out.
 */
#include "bench/compare/vocabulary.h"

#include <algorithm>

namespace velq::bench {

namespace {

bool usableInQuery(std::string_view word) {
  // Our query language splits at white space and at the first colon, and
  // reads AND, OR and NOT as operators.
  if (word.empty() || word == "AND" || word == "OR" || word == "NOT") return false;
  return word.find_first_of(" \t\n\v\f\r:\"") == std::string_view::npos;
}

bool isSeparatorByte(char c) {
  auto u = static_cast<unsigned char>(c);
  // Bytes 0x80 and above count as word bytes, so a multi-byte character never splits a word; every
  // ASCII byte other than a letter or digit separates words.
  return u < 0x80 && !((u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z'));
}

void sortUnique(std::vector<std::uint32_t>& ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

}  // namespace

// A term is its own surface only when the tokeniser maps it to exactly itself as one term; a
// stemmed or split term gets nothing here and keeps any surface found in samples.
std::optional<std::string> surfaceOf(const std::string& term, const Tokenizer& tokenize) {
  if (!usableInQuery(term)) return std::nullopt;
  auto terms = tokenize(term);
  if (terms.size() == 1 && terms.front() == term) return term;
  return std::nullopt;
}

VocabularyBuilder::VocabularyBuilder(Tokenizer tokenize, std::uint32_t sampleEvery)
    : tokenize_(std::move(tokenize)), sampleEvery_(std::max<std::uint32_t>(1, sampleEvery)) {}

std::uint32_t VocabularyBuilder::intern(const std::string& term) {
  // Ids are handed out in first-seen order and equal the term's index in vocab_.terms, so an id
  // always indexes its TermStat.
  auto [it, inserted] = ids_.try_emplace(term, static_cast<std::uint32_t>(vocab_.terms.size()));
  if (inserted) vocab_.terms.push_back(TermStat{term, {}, 0, 0});
  return it->second;
}

// Terms that the tokeniser changes (stemmed, folded) need a word of the text
// that produces them; the words of sampled pages are tried.
void VocabularyBuilder::noteSurfaces(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isSeparatorByte(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !isSeparatorByte(text[i])) ++i;
    // Empty runs and words over 40 bytes are skipped; the loop still advances, since i has already
    // moved past the run.
    if (i == start || i - start > 40) continue;
    std::string word(text.substr(start, i - start));
    auto terms = tokenize_(word);
    if (terms.size() != 1 || !usableInQuery(word)) continue;
    auto it = ids_.find(terms.front());
    // Only the first usable word seen for a term is kept, and only for terms already interned,
    // which covers this page's terms because add interns them before calling here.
    if (it != ids_.end() && vocab_.terms[it->second].surface.empty()) vocab_.terms[it->second].surface = word;
  }
}

void VocabularyBuilder::add(const Page& page) {
  FieldTexts fields = fieldTexts(page);
  pageTerms_.clear();
  titleTerms_.clear();
  for (std::size_t f = 0; f < kFieldCount; ++f) {
    for (const auto& term : tokenize_(fields[f])) {
      std::uint32_t id = intern(term);
      pageTerms_.push_back(id);
      if (f == static_cast<std::size_t>(Field::Title)) titleTerms_.push_back(id);
    }
  }
  // Deduplicating makes df count pages rather than occurrences: a term three times on one page
  // adds 1.
  sortUnique(pageTerms_);
  sortUnique(titleTerms_);
  for (auto id : pageTerms_) vocab_.terms[id].df += 1;
  for (auto id : titleTerms_) vocab_.terms[id].titleDf += 1;
  // The test uses the page count before this page, so pages 0, sampleEvery, 2*sampleEvery and so
  // on are sampled, the first page always among them.
  if (vocab_.pages % sampleEvery_ == 0) {
    vocab_.samples.push_back(pageTerms_);
    noteSurfaces(page.text);
  }
  vocab_.pages += 1;
}

Vocabulary VocabularyBuilder::finish() {
  // The term's own spelling wins over a sampled word; an empty surface fails usableInQuery and
  // stays empty.
  for (auto& stat : vocab_.terms)
    if (auto surface = surfaceOf(stat.term, tokenize_)) stat.surface = *surface;
    else if (!usableInQuery(stat.surface)) stat.surface.clear();
  ids_.clear();
  return std::move(vocab_);
}

}  // namespace velq::bench
