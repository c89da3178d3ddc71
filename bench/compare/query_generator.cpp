/*
 * Generates benchmark queries from vocabulary statistics. Usable terms are sorted into
 * document-frequency pools, with thresholds scaled to the page count by Bands::forPages, plus a
 * title pool and a flag for terms eligible for AND queries. One Generator per class draws from
 * these pools with its own seeded Rng. AND-style terms are taken from a single sampled page so
 * that they are known to occur together. A class stops at the first query it cannot make.
 */
#include "bench/compare/query_generator.h"

#include <algorithm>

#include "bench/compare/rng.h"

namespace velq::bench {
namespace {

using Op = QueryNode::Op;

// Attempts per query before a class is declared impossible to fill.
constexpr int kMaxAttempts = 200;

struct Pools {
  // The pools hold term ids, which index vocab.terms.
  std::vector<std::uint32_t> rare, mid, frequent, title;
  std::vector<bool> cooccurring;  // by term id: df high enough to take part in AND queries
};

// A term needs a surface form to be written into a query and a term of at least two bytes.
bool usable(const TermStat& t) { return !t.surface.empty() && t.term.size() >= 2; }

Pools makePools(const Vocabulary& vocab) {
  Bands bands = Bands::forPages(vocab.pages);
  Pools pools;
  pools.cooccurring.resize(vocab.terms.size());
  for (std::uint32_t id = 0; id < vocab.terms.size(); ++id) {
    const TermStat& t = vocab.terms[id];
    if (!usable(t)) continue;
    // Bands keeps rare, mid and frequent disjoint, so a term falls into at most one of them. The
    // title pool is independent of the three.
    if (t.df >= 2 && t.df <= bands.rareMax) pools.rare.push_back(id);
    if (t.df >= bands.midMin && t.df <= bands.midMax) pools.mid.push_back(id);
    if (t.df >= bands.frequentMin) pools.frequent.push_back(id);
    if (t.titleDf >= 2) pools.title.push_back(id);
    // The flag is true exactly for mid and frequent terms.
    pools.cooccurring[id] = t.df >= bands.midMin;
  }
  return pools;
}

class Generator {
 public:
  Generator(const Vocabulary& vocab, std::uint64_t seed) : vocab_(vocab), pools_(makePools(vocab)), rng_(seed) {}

  std::optional<QueryNode> make(QueryClass cls) {
    switch (cls) {
      case QueryClass::TermRare: return single(pools_.rare);
      case QueryClass::TermMid: return single(pools_.mid);
      case QueryClass::TermFrequent: return single(pools_.frequent);
      case QueryClass::And2: return together(2);
      case QueryClass::And3: return together(3);
      // Mid terms are drawn with replacement, so the same word may appear more than once.
      case QueryClass::Or: return anyOf(rng_.between(2, 3));
      case QueryClass::Title: return titleTerm();
      case QueryClass::Mixed: return mixed();
    }
    return std::nullopt;
  }

 private:
  // Queries carry the surface word, not the term, so each engine tokenises it itself.
  QueryNode word(std::uint32_t id, std::string field = {}) {
    return QueryNode::term(vocab_.terms[id].surface, std::move(field));
  }

  std::optional<QueryNode> single(const std::vector<std::uint32_t>& pool) {
    if (pool.empty()) return std::nullopt;
    return word(pool[rng_.below(pool.size())]);
  }

  std::optional<QueryNode> titleTerm() {
    if (pools_.title.empty()) return std::nullopt;
    return word(pools_.title[rng_.below(pools_.title.size())], "title");
  }

  // `count` distinct terms that occur together on a sampled page.
  std::optional<std::vector<QueryNode>> cooccurring(std::size_t count) {
    // The search gives up after kMaxAttempts sampled pages, or at once when there are no samples.
    // Pages with fewer eligible terms than count are skipped.
    for (int attempt = 0; attempt < kMaxAttempts && !vocab_.samples.empty(); ++attempt) {
      const auto& page = vocab_.samples[rng_.below(vocab_.samples.size())];
      std::vector<std::uint32_t> candidates;
      for (auto id : page)
        if (pools_.cooccurring[id]) candidates.push_back(id);
      if (candidates.size() < count) continue;
      // Shuffling before taking the first count ids picks a random subset of the page's eligible
      // terms.
      shuffle(candidates, rng_);
      std::vector<QueryNode> words;
      for (std::size_t i = 0; i < count; ++i) words.push_back(word(candidates[i]));
      return words;
    }
    return std::nullopt;
  }

  std::optional<QueryNode> together(std::size_t count) {
    auto words = cooccurring(count);
    if (!words) return std::nullopt;
    return QueryNode::join(Op::And, std::move(*words));
  }

  std::optional<QueryNode> anyOf(std::size_t count) {
    if (pools_.mid.empty()) return std::nullopt;
    std::vector<QueryNode> words;
    for (std::size_t i = 0; i < count; ++i) words.push_back(word(pools_.mid[rng_.below(pools_.mid.size())]));
    return QueryNode::join(Op::Or, std::move(words));
  }

  // One of three shapes: title:a AND (b OR c); a AND (b OR c) with a and b
  // from one page; a OR (b AND c) with b and c from one page.
  std::optional<QueryNode> mixed() {
    // The alternative is drawn before the shape, so every shape consumes the same first random
    // draws. It then fills the OR branch in shapes 0 and 1 and the left operand in shape 2.
    auto alternative = single(pools_.mid);
    if (!alternative) return std::nullopt;
    switch (rng_.below(3)) {
      case 0: {
        auto title = titleTerm();
        auto other = single(pools_.mid);
        if (!title || !other) return std::nullopt;
        return QueryNode::join(Op::And, {std::move(*title), QueryNode::join(Op::Or, {std::move(*other), std::move(*alternative)})});
      }
      case 1: {
        auto pair = cooccurring(2);
        if (!pair) return std::nullopt;
        return QueryNode::join(Op::And, {std::move((*pair)[0]), QueryNode::join(Op::Or, {std::move((*pair)[1]), std::move(*alternative)})});
      }
      default: {
        auto pair = cooccurring(2);
        if (!pair) return std::nullopt;
        return QueryNode::join(Op::Or, {std::move(*alternative), QueryNode::join(Op::And, std::move(*pair))});
      }
    }
  }

  const Vocabulary& vocab_;
  Pools pools_;
  Rng rng_;
};

}  // namespace

Bands Bands::forPages(std::uint64_t pages) {
  auto at = [&](double fraction, std::uint32_t floor) {
    // The fraction of the page count is truncated and then raised to the floor.
    return std::max<std::uint32_t>(floor, static_cast<std::uint32_t>(static_cast<double>(pages) * fraction));
  };
  Bands b{};
  // For 100,000 pages: rareMax 50, midMin 100, midMax 2000, frequentMin 5000. For 1000 pages the
  // floors take over: 3, 4, 20 and 50. The max chains keep the bands ordered and disjoint.
  b.rareMax = at(0.0005, 3);
  b.midMin = std::max(at(0.001, 4), b.rareMax + 1);
  b.midMax = std::max(at(0.02, 20), b.midMin);
  b.frequentMin = std::max(at(0.05, 50), b.midMax + 1);
  return b;
}

std::vector<Query> generateQueries(const Vocabulary& vocab, const QueryGenOptions& options) {
  std::vector<Query> queries;
  for (QueryClass cls : kQueryClasses) {
    // Each class has its own stream, so that changing one class's recipe
    // leaves the others' queries as they were.
    Generator gen(vocab, options.seed ^ stableHash(className(cls)));
    for (std::size_t i = 0; i < options.perClass; ++i) {
      auto node = gen.make(cls);
      // Queries end up grouped by class in kQueryClasses order, and a class may have fewer than
      // perClass queries.
      if (!node) break;
      queries.push_back(Query{cls, std::move(*node)});
    }
  }
  return queries;
}

}  // namespace velq::bench
