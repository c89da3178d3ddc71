// The searcher against brute force: a few thousand generated pages (fixed
// seed) indexed in several segments, and a few hundred random term, field,
// AND, OR, group and NOT queries whose match sets, order and scores are
// recomputed by scanning the same pages.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "search_test_pages.h"
#include "textindex/searcher.h"
#include "textindex/text_processor.h"

namespace {

using velq::test::TestPage;

// With 3000 pages sealed every 700, segments end at 700, 1400, 2100 and 2800, and a final seal
// takes the last 200, so there are five in all; the test needs at least four.
constexpr int kPages = 3000;
constexpr int kPagesPerSegment = 700;
constexpr int kQueries = 300;
// Only this many top results per query get a recomputed score, because the proximity part of
// expectedScore compares every pair of positions.
constexpr size_t kScoredResults = 20;

// term -> ascending positions, for one field ("" = any field).
using Positions = std::unordered_map<std::string, std::vector<int32_t>>;

struct ModelPage {
  // Keyed by field name. The extra key "" collects every field's terms at the same shared
  // positions, so an unfielded term's list spans all fields.
  std::map<std::string, Positions> byField;
  // Token count over all fields, used as the BM25 document length.
  uint64_t length = 0;

  // Returns null when the page has no token of the term in that field. The pointer points into
  // byField and stays valid as long as the model page does.
  const std::vector<int32_t>* positions(const std::string& field, const std::string& term) const {
    const auto f = byField.find(field);
    if (f == byField.end()) return nullptr;
    const auto t = f->second.find(term);
    return t == f->second.end() ? nullptr : &t->second;
  }
  bool holds(const std::string& term, const std::string& field = "") const { return positions(field, term) != nullptr; }
};

struct Query {
  std::string text;
  double minShouldMatch = 0.0;
  // The terms the searcher should score, each with the field it is scored in ("" for all fields).
  // A lone NOT query leaves this empty, so its pages are expected at score 0.
  std::map<std::string, std::string> scoring;  // term -> field
  // Matching page ids in ascending order, as scan produces them.
  std::vector<int32_t> expected;
};

class Corpus {
 public:
  // The fixed seed makes the vocabulary, pages and queries the same on every run.
  Corpus() : rng_(20240611) {
    const char* syllables[] = {"ba", "ke", "lo", "mi", "nu", "ra", "so", "ti", "vu", "ze", "da", "fo", "gi", "pe", "wa"};
    std::uniform_int_distribution<int> pick(0, 14);
    std::set<std::string> seen;
    while (vocabulary_.size() < 400) {
      std::string word;
      // Each word has two or three syllables.
      const int count = 2 + static_cast<int>(rng_() % 2);
      for (int i = 0; i < count; ++i) word += syllables[pick(rng_)];
      // Keeps only words that processing leaves as that same single term, so the model's terms
      // equal the index's. The seen set drops repeats until there are 400 distinct words.
      if (TextProcessor::process(word) == std::vector<std::string>{word} && seen.insert(word).second)
        vocabulary_.push_back(word);
    }
  }

  // A word, frequent ones far more often than rare ones.
  const std::string& word() {
    const double u = std::uniform_real_distribution<double>(0, 1)(rng_);
    // u^2.5 pushes indexes toward the front: u = 0.5 gives 0.177 x 400, which is index 70. Since u
    // stays below 1, the index stays below 400.
    return vocabulary_[static_cast<size_t>(std::pow(u, 2.5) * static_cast<double>(vocabulary_.size()))];
  }

  std::string words(int lo, int hi) {
    std::string text;
    for (int i = std::uniform_int_distribution<int>(lo, hi)(rng_); i > 0; --i) text += word() + " ";
    return text;
  }

  TestPage page() {
    TestPage page;
    page.text = words(3, 30);
    if (rng_() % 2 == 0) page.title = words(1, 4);
    // Zero to two tags, each of one or two words.
    for (int i = static_cast<int>(rng_() % 3); i > 0; --i) page.tags.push_back(words(1, 2));
    return page;
  }

  // Shared with randomQuery, so the queries continue the same random sequence after the pages.
  std::mt19937& rng() { return rng_; }

 private:
  std::mt19937 rng_;
  std::vector<std::string> vocabulary_;
};

// The page as the index sees it: fields in name order, one position counter.
ModelPage modelOf(const TestPage& page) {
  std::string tagText;
  for (const std::string& tag : page.tags) tagText += tag + " ";
  // Tags are joined into one text with spaces, and the fields run tags, text, title.
  const std::pair<std::string, std::string> fields[] = {{"tags", tagText}, {"text", page.text}, {"title", page.title}};
  ModelPage model;
  // One counter runs across all fields, so in this model the first text term follows the last tag
  // term by one position and proximity can span fields.
  int32_t position = 0;
  for (const auto& [field, text] : fields) {
    for (const std::string& term : TextProcessor::process(text)) {
      model.byField[field][term].push_back(position);
      model.byField[""][term].push_back(position);
      ++position;
    }
  }
  model.length = static_cast<uint64_t>(position);
  return model;
}

class SearchDifferential : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < kPages; ++i) {
      const TestPage page = corpus_.page();
      // Each page gets the next page id, so model index i is page id i.
      velq::test::addTestPage(*index_, page);
      pages_.push_back(modelOf(page));
      totalLength_ += pages_.back().length;
      // Sealing every 700 pages produces several segments, so searches must merge postings.
      if ((i + 1) % kPagesPerSegment == 0) index_->sealAllForTest();
    }
    // Seals the last 200 pages, which do not fill a whole segment.
    index_->sealAllForTest();
  }

  // Pages that satisfy `keep`, ascending.
  template <class Keep>
  std::vector<int32_t> scan(Keep keep) const {
    std::vector<int32_t> out;
    for (int32_t id = 0; id < kPages; ++id)
      if (keep(pages_[static_cast<size_t>(id)])) out.push_back(id);
    return out;
  }

  // A group of bare words at fraction m, with the reading again at 0 when
  // nothing matches; negated words exclude.
  std::vector<int32_t> scanGroup(const std::vector<std::string>& words, const std::vector<std::string>& negated,
                                 double m) const {
    const size_t n = words.size();
    // Negated words exclude a page before counting. With no positive words, every page that is not
    // excluded matches.
    auto atLeast = [&](size_t required) {
      return scan([&](const ModelPage& page) {
        for (const std::string& word : negated)
          if (page.holds(word)) return false;
        size_t count = 0;
        for (const std::string& word : words) count += page.holds(word) ? 1 : 0;
        return n == 0 ? true : count >= required;
      });
    };
    // required = max(1, ceil(n x m)). For n = 3 this gives 1 at m = 0, ceil(1.5) = 2 at m = 0.5,
    // and 3 at m = 1.
    const size_t required = std::max<size_t>(1, static_cast<size_t>(std::ceil(static_cast<double>(n) * m)));
    std::vector<int32_t> found = atLeast(required);
    // An empty result at a nonzero m is scanned again needing one word. At m = 0, required is
    // already 1, so a second scan would give the same set.
    return found.empty() && m != 0 ? atLeast(1) : found;
  }

  Query randomQuery() {
    std::mt19937& rng = corpus_.rng();
    // About one query in 40 starts with a word outside the vocabulary, so absent terms are tested
    // too.
    const std::string w1 = rng() % 40 == 0 ? "nosuchword" : corpus_.word();
    const std::string w2 = corpus_.word();
    const std::string w3 = corpus_.word();
    Query q;
    // Eight shapes: a term, a field term, a three-way and a two-way AND, an OR, a bare group at m
    // 0, 0.5 or 1, a NOT, and a mixed AND/OR.
    switch (rng() % 8) {
      case 0:
        q.text = w1;
        q.scoring = {{w1, ""}};
        q.expected = scan([&](const ModelPage& p) { return p.holds(w1); });
        break;
      case 1: {
        const std::string field = rng() % 2 == 0 ? "title" : "tags";
        q.text = field + ":" + w1;
        q.scoring = {{w1, field}};
        q.expected = scan([&](const ModelPage& p) { return p.holds(w1, field); });
        break;
      }
      case 2:
        q.text = w1 + " AND " + w2 + " AND " + w3;
        q.scoring = {{w1, ""}, {w2, ""}, {w3, ""}};
        q.expected = scan([&](const ModelPage& p) { return p.holds(w1) && p.holds(w2) && p.holds(w3); });
        break;
      case 3:
        q.text = w1 + " AND " + w2;
        q.scoring = {{w1, ""}, {w2, ""}};
        q.expected = scan([&](const ModelPage& p) { return p.holds(w1) && p.holds(w2); });
        break;
      case 4:
        q.text = w1 + " OR " + w2 + " OR " + w3;
        q.scoring = {{w1, ""}, {w2, ""}, {w3, ""}};
        q.expected = scan([&](const ModelPage& p) { return p.holds(w1) || p.holds(w2) || p.holds(w3); });
        break;
      case 5: {
        const double fractions[] = {0.0, 0.5, 1.0};
        q.minShouldMatch = fractions[rng() % 3];
        q.text = w1 + " " + w2 + " " + w3;
        q.scoring = {{w1, ""}, {w2, ""}, {w3, ""}};
        q.expected = scanGroup({w1, w2, w3}, {}, q.minShouldMatch);
        break;
      }
      case 6:
        q.minShouldMatch = 0.5;
        if (rng() % 2 == 0) {
          q.text = w1 + " NOT " + w2;
          q.scoring = {{w1, ""}};
          // One positive word at m 0.5 needs that word once, and pages holding w2 are dropped.
          q.expected = scanGroup({w1}, {w2}, q.minShouldMatch);
        } else {
          q.text = "NOT " + w1;
          // A lone NOT has no scoring terms, so these pages score 0.
          q.expected = scan([&](const ModelPage& p) { return !p.holds(w1); });
        }
        break;
      default:
        q.text = w1 + " AND " + w2 + " OR " + w3;
        q.scoring = {{w1, ""}, {w2, ""}, {w3, ""}};
        // The expectation groups operators from the right: w1 AND (w2 OR w3).
        q.expected = scan([&](const ModelPage& p) { return p.holds(w1) && (p.holds(w2) || p.holds(w3)); });
        break;
    }
    return q;
  }

  double documentFrequency(const std::string& term, const std::string& field) {
    // Memoized under "field:term" for the whole test, because each miss scans all 3000 pages.
    const auto [it, added] = documentFrequencies_.try_emplace(field + ":" + term, 0.0);
    if (added) it->second = static_cast<double>(scan([&](const ModelPage& p) { return p.holds(term, field); }).size());
    return it->second;
  }

  // BM25 plus 0.5 x the pairwise proximity bonus, recomputed from the model.
  double expectedScore(const Query& q, int32_t pageId) {
    const ModelPage& page = pages_[static_cast<size_t>(pageId)];
    // The average is taken over all 3000 pages of every segment, not per segment.
    const double average = static_cast<double>(totalLength_) / kPages;
    const std::map<std::string, double> weights = {{"title", 4.0}, {"tags", 2.0}};
    double score = 0.0;
    std::vector<const std::vector<int32_t>*> found;
    for (const auto& [term, field] : q.scoring) {
      const std::vector<int32_t>* positions = page.positions(field, term);
      if (positions == nullptr) continue;
      const double df = documentFrequency(term, field);
      // idf = ln(1 + (N - df + 0.5)/(df + 0.5)) stays above zero even when every page holds the
      // term.
      const double idf = std::log(1.0 + (kPages - df + 0.5) / (df + 0.5));
      const double tf = static_cast<double>(positions->size());
      // Length norm k1 (b x len/avg + 1 - b) with k1 = 1.5 and b = 0.75. The 2.5 below is k1 + 1.
      const double norm = (static_cast<double>(page.length) / average * 0.75 + 0.25) * 1.5;
      const double weight = weights.count(field) ? weights.at(field) : 1.0;
      score += (2.5 * tf * idf) / (norm + tf) * weight;
      found.push_back(positions);
    }
    double bonus = 0.0;
    // Each pair of distinct scoring terms found on the page adds 1/d for every pair of positions d
    // = 1 to 4 apart; for example, positions 2 and 5 add 1/3. Distance 0 is skipped, which also
    // avoids dividing by zero.
    for (size_t i = 0; i < found.size(); ++i)
      for (size_t j = i + 1; j < found.size(); ++j)
        for (int32_t p : *found[i])
          for (int32_t r : *found[j])
            if (p != r && std::abs(p - r) <= 4) bonus += 1.0 / std::abs(p - r);
    // Only half the bonus counts, so positions 2 and 5 add 1/6 to the score.
    return score + 0.5 * bonus;
  }

  Corpus corpus_;
  std::unique_ptr<InvertedIndex> index_ = velq::test::makeQuietIndex();
  std::vector<ModelPage> pages_;
  uint64_t totalLength_ = 0;
  std::unordered_map<std::string, double> documentFrequencies_;  // "field:term" -> pages
};

TEST_F(SearchDifferential, MatchSetsOrderAndScoresEqualABruteForceScan) {
  // At least four segments, so postings merged across segments are exercised.
  ASSERT_GE(index_->getView().segments.size(), 4u);
  Searcher searcher(*index_);
  int nonEmpty = 0;
  for (int i = 0; i < kQueries; ++i) {
    const Query q = randomQuery();
    SCOPED_TRACE("query: " + q.text + " m=" + std::to_string(q.minShouldMatch));
    // -1 asks for every result.
    const std::vector<SearchResult> all = searcher.searchScored(q.text, -1, q.minShouldMatch);
    std::vector<int32_t> ids;
    for (const SearchResult& result : all) ids.push_back(result.pageId);
    // Ids are sorted first because the results come in rank order.
    ASSERT_EQ(velq::test::sortedIds(ids), q.expected);
    nonEmpty += q.expected.empty() ? 0 : 1;

    // Neighbours must be strictly ordered by SearchResult's <: higher score first, then lower page
    // id.
    for (size_t r = 1; r < all.size(); ++r) ASSERT_TRUE(all[r - 1] < all[r]) << "best first, ties by page id";
    // Scores must agree within 1e-9, so the searcher must use the same formula, not just produce a
    // similar ranking.
    for (size_t r = 0; r < std::min(all.size(), kScoredResults); ++r)
      ASSERT_NEAR(all[r].score, expectedScore(q, all[r].pageId), 1e-9) << "page " << all[r].pageId;

    const std::vector<int32_t> top = searcher.search(q.text, 10, q.minShouldMatch);
    // The top 10 must equal the first 10 of the full ranking, or all of it when fewer pages match.
    ASSERT_EQ(top, std::vector<int32_t>(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(10, ids.size()))));
  }
  // Queries that match nothing would pass every check trivially, so most queries must find pages.
  EXPECT_GT(nonEmpty, kQueries / 2) << "the generator should mostly ask for words that occur";
}

}  // namespace
