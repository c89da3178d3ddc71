/*
 * Tests generateQueries against a vocabulary built from synthetic pages. The same seed must give
 * the same queries, another seed other ones, and each class must receive the requested count.
 * Every query must render to text that our parser accepts. Single unfielded terms of the rare, mid
 * and frequent classes must have a document frequency inside that class's band. Bands::forPages
 * must keep its bands ordered and apart for sizes from empty to large.
 */
#include "bench/compare/query_generator.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "bench/compare/rng.h"
#include "bench/compare/shared_tokenizer.h"

namespace velq::bench {
namespace {

// A vocabulary from 3000 synthetic pages whose word frequencies span every
// band: word i of a page is drawn from a range that grows with i.
Vocabulary syntheticVocabulary() {
  FileMeta meta;
  meta.title = "alpha beta gamma";
  VocabularyBuilder builder(sharedTokenize, 5);
  Rng rng(7);
  for (std::uint32_t p = 0; p < 3000; ++p) {
    std::string text;
    // The range grows with the word's place: its size is 1 + i*i/4, so word 10 has 26 choices and
    // word 199 has 9901. Early words therefore recur on most pages and late ones are rare.
    for (int i = 0; i < 200; ++i) text += "w" + std::to_string(rng.below(1 + i * i / 4)) + " ";
    // Page holds the address of meta, whose title is rewritten each round over 50 values so title
    // terms get a spread of title frequencies.
    meta.title = "t" + std::to_string(p % 50) + " heading";
    builder.add(Page{p, 1, &meta, text});
  }
  return builder.finish();
}

std::vector<std::string> rendered(const std::vector<Query>& queries) {
  std::vector<std::string> out;
  for (const auto& q : queries) out.push_back(std::string(className(q.cls)) + " " + toOurLanguage(q.root));
  return out;
}

TEST(GenerateQueries, SameSeedSameQueriesOtherSeedOtherQueries) {
  Vocabulary vocab = syntheticVocabulary();
  auto a = rendered(generateQueries(vocab, {11, 50}));
  auto b = rendered(generateQueries(vocab, {11, 50}));
  auto c = rendered(generateQueries(vocab, {12, 50}));
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
}

TEST(GenerateQueries, FillsEveryClassWithTermsFromItsBand) {
  Vocabulary vocab = syntheticVocabulary();
  Bands bands = Bands::forPages(vocab.pages);
  std::map<std::string, std::uint32_t> df;
  for (const auto& t : vocab.terms) df[t.term] = t.df;
  auto queries = generateQueries(vocab, {3, 30});
  ASSERT_EQ(queries.size(), 30 * kQueryClassCount);
  for (const auto& q : queries) {
    ASSERT_TRUE(parseOurLanguage(toOurLanguage(q.root))) << toOurLanguage(q.root);
    // Only single unfielded terms are checked, since other shapes and fielded terms have no single
    // document frequency to compare with a band.
    if (q.root.op != QueryNode::Op::Term || !q.root.field.empty()) continue;
    std::uint32_t f = df.at(q.root.word);
    if (q.cls == QueryClass::TermRare) {
      EXPECT_TRUE(f >= 2 && f <= bands.rareMax) << f;
    } else if (q.cls == QueryClass::TermMid) {
      EXPECT_TRUE(f >= bands.midMin && f <= bands.midMax) << f;
    } else if (q.cls == QueryClass::TermFrequent) {
      EXPECT_GE(f, bands.frequentMin);
    }
  }
}

TEST(Bands, AreOrderedAndDisjointForEverySize) {
  for (std::uint64_t pages : {0ull, 10ull, 2000ull, 10000ull, 200000ull}) {
    Bands b = Bands::forPages(pages);
    EXPECT_LT(b.rareMax, b.midMin) << pages;
    EXPECT_LE(b.midMin, b.midMax) << pages;
    EXPECT_LT(b.midMax, b.frequentMin) << pages;
  }
}

}  // namespace
}  // namespace velq::bench
