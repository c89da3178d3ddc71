// Micro-benchmarks of Searcher, with SQLite FTS5 on the same pages as a
// yardstick.
//
// Corpus (built once, deterministic): VELQ_SEARCH_BENCH_PAGES pages (20000
// by default) of ~400 words drawn from a Zipf-distributed vocabulary of
// 30000 made-up words, a title of 4-9 words and 0-3 tags, sealed into four
// segments. FTS5 gets the same fields in an in-memory database (unicode61
// tokenizer, which splits these ASCII words as ours does, bm25() with the
// same field weights).
//
// Query classes, 64 queries each, taken from document-frequency bands: one
// term (rare, mid, frequent), two- and three-term AND, three-term OR, a
// title term, a three-word group at minimum-should-match 0.5 (ours only),
// NOT (ours only) and a term with a tag filter (ours only). Every benchmark
// cycles through its class's queries; time is per query, top 10.
//
// Correctness: before timing, every AND, OR and title query's full match set
// (Searcher::matchAll) is compared with FTS5's; a difference fails the
// benchmark. "matches" reports the average match-set size (before filters).
// VELQ_SEARCH_BENCH_FTS5=0 skips FTS5 altogether.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "textindex/inverted_index.h"
#include "textindex/searcher.h"

namespace {

constexpr int kDefaultPages = 20000;
constexpr int kSegments = 4;
constexpr size_t kVocabulary = 30000;
constexpr int kTextWords = 400;
constexpr int kQueriesPerClass = 64;
constexpr int kTopK = 10;

// VELQ_SEARCH_BENCH_FTS5=0 leaves the yardstick out (and with it the
// match-set check): for profiling ours alone at large page counts.
bool fts5Wanted() {
  const char* value = std::getenv("VELQ_SEARCH_BENCH_FTS5");
  return value == nullptr || std::string(value) != "0";
}

int pageCount() {
  const char* value = std::getenv("VELQ_SEARCH_BENCH_PAGES");
  const int pages = value != nullptr ? std::atoi(value) : kDefaultPages;
  return pages > 0 ? pages : kDefaultPages;
}

struct BenchPage {
  std::string text;
  std::string title;
  std::vector<std::string> tags;
};

// Made-up words of 2-4 syllables ending in a vowel: TextProcessor and FTS5
// both keep them whole and unchanged.
std::vector<std::string> makeVocabulary(std::mt19937& rng) {
  const char* syllables[] = {"ba", "ke", "lo", "mi", "nu", "ra", "so", "ti", "vu", "ze", "da", "fo",
                             "gi", "pe", "wa", "xo", "cu", "he", "jo", "ly", "qu", "ne", "ri", "to"};
  std::vector<std::string> words;
  std::map<std::string, bool> seen;
  while (words.size() < kVocabulary) {
    std::string word;
    for (int i = 2 + static_cast<int>(rng() % 3); i > 0; --i) word += syllables[rng() % 24];
    if (!seen[word]) {
      seen[word] = true;
      words.push_back(word);
    }
  }
  return words;
}

class Corpus {
 public:
  Corpus() : rng_(42), vocabulary_(makeVocabulary(rng_)) {
    std::vector<double> weights(kVocabulary);
    for (size_t i = 0; i < kVocabulary; ++i) weights[i] = 1.0 / std::pow(static_cast<double>(i + 1), 1.0);
    zipf_ = std::discrete_distribution<size_t>(weights.begin(), weights.end());
    for (int i = pageCount(); i > 0; --i) pages_.push_back(makePage());
  }

  const std::vector<BenchPage>& pages() const { return pages_; }
  const std::string& word(size_t rank) const { return vocabulary_[rank]; }
  std::mt19937& rng() { return rng_; }

 private:
  std::string words(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
      text += vocabulary_[zipf_(rng_)];
      text += ' ';
    }
    return text;
  }

  BenchPage makePage() {
    BenchPage page;
    page.text = words(kTextWords);
    page.title = words(4 + static_cast<int>(rng_() % 6));
    for (int i = static_cast<int>(rng_() % 4); i > 0; --i) page.tags.push_back(words(1));
    return page;
  }

  std::mt19937 rng_;
  std::vector<std::string> vocabulary_;
  std::discrete_distribution<size_t> zipf_;
  std::vector<BenchPage> pages_;
};

// ---------------------------------------------------------------------------
// FTS5 yardstick

class Fts5 {
 public:
  explicit Fts5(const std::vector<BenchPage>& pages) {
    sqlite3_open(":memory:", &db_);
    exec("CREATE VIRTUAL TABLE pages USING fts5(tags, text, title, detail=full);"
         "INSERT INTO pages(pages, rank) VALUES('rank', 'bm25(2.0, 1.0, 4.0)');");
    exec("BEGIN");
    sqlite3_stmt* insert = prepare("INSERT INTO pages(rowid, tags, text, title) VALUES(?1, ?2, ?3, ?4)");
    for (size_t i = 0; i < pages.size(); ++i) {
      std::string tags;
      for (const std::string& tag : pages[i].tags) tags += tag + " ";
      sqlite3_bind_int64(insert, 1, static_cast<sqlite3_int64>(i));
      sqlite3_bind_text(insert, 2, tags.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 3, pages[i].text.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 4, pages[i].title.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    exec("COMMIT");
    exec("INSERT INTO pages(pages) VALUES('optimize')");
    top_ = prepare("SELECT rowid FROM pages WHERE pages MATCH ?1 ORDER BY rank LIMIT ?2");
    all_ = prepare("SELECT rowid FROM pages WHERE pages MATCH ?1");
  }
  ~Fts5() {
    sqlite3_finalize(top_);
    sqlite3_finalize(all_);
    sqlite3_close(db_);
  }

  std::vector<int32_t> top(const std::string& match, int k) { return run(top_, match, k); }
  std::vector<int32_t> all(const std::string& match) {
    std::vector<int32_t> ids = run(all_, match, 0);
    std::sort(ids.begin(), ids.end());
    return ids;
  }

 private:
  std::vector<int32_t> run(sqlite3_stmt* statement, const std::string& match, int k) {
    sqlite3_bind_text(statement, 1, match.c_str(), -1, SQLITE_TRANSIENT);
    if (k > 0) sqlite3_bind_int(statement, 2, k);
    std::vector<int32_t> ids;
    while (sqlite3_step(statement) == SQLITE_ROW) ids.push_back(sqlite3_column_int(statement, 0));
    sqlite3_reset(statement);
    return ids;
  }
  void exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db_));
  }
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db_));
    return statement;
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* top_ = nullptr;
  sqlite3_stmt* all_ = nullptr;
};

// ---------------------------------------------------------------------------
// Queries

enum class QueryClass { TermRare, TermMid, TermFrequent, And2, And3, Or3, Title, Group, Not, Filter };

struct BenchQuery {
  std::string ours;
  std::string fts5;  // empty: no FTS5 form
  Searcher::Filters filters;
};

struct Fixture {
  Corpus corpus;
  std::unique_ptr<InvertedIndex> index;
  std::unique_ptr<Fts5> fts5;
  std::map<QueryClass, std::vector<BenchQuery>> queries;
};

// Vocabulary ranks by band: the Zipf rank decides how many pages hold a word.
size_t rankIn(std::mt19937& rng, size_t lo, size_t hi) { return lo + rng() % (hi - lo); }

std::vector<BenchQuery> makeQueries(Corpus& corpus, QueryClass cls) {
  std::mt19937& rng = corpus.rng();
  auto frequent = [&] { return corpus.word(rankIn(rng, 0, 50)); };
  auto mid = [&] { return corpus.word(rankIn(rng, 50, 1000)); };
  auto rare = [&] { return corpus.word(rankIn(rng, 5000, 20000)); };
  std::vector<BenchQuery> out;
  for (int i = 0; i < kQueriesPerClass; ++i) {
    BenchQuery q;
    switch (cls) {
      case QueryClass::TermRare: q.ours = q.fts5 = rare(); break;
      case QueryClass::TermMid: q.ours = q.fts5 = mid(); break;
      case QueryClass::TermFrequent: q.ours = q.fts5 = frequent(); break;
      case QueryClass::And2: {
        const std::string a = mid(), b = frequent();
        q.ours = a + " AND " + b;
        q.fts5 = a + " AND " + b;
        break;
      }
      case QueryClass::And3: {
        const std::string a = mid(), b = mid(), c = frequent();
        q.ours = a + " AND " + b + " AND " + c;
        q.fts5 = a + " AND " + b + " AND " + c;
        break;
      }
      case QueryClass::Or3: {
        const std::string a = mid(), b = mid(), c = rare();
        q.ours = a + " OR " + b + " OR " + c;
        q.fts5 = a + " OR " + b + " OR " + c;
        break;
      }
      case QueryClass::Title: {
        const std::string a = mid();
        q.ours = "title:" + a;
        q.fts5 = "title : " + a;
        break;
      }
      case QueryClass::Group: q.ours = mid() + " " + mid() + " " + frequent(); break;
      case QueryClass::Not: q.ours = mid() + " NOT " + frequent(); break;
      case QueryClass::Filter:
        q.ours = mid();
        q.filters = {{"tags", {frequent(), mid()}}};
        break;
    }
    out.push_back(std::move(q));
  }
  return out;
}

Fixture& fixture() {
  static Fixture* f = [] {
    auto* fx = new Fixture;
    fx->index = std::make_unique<InvertedIndex>(InvertedIndex::kDefaultBufferedPageLimit,
                                                InvertedIndex::kDefaultSecondSealThreshold, 0);
    const auto& pages = fx->corpus.pages();
    const size_t perSegment = (pages.size() + kSegments - 1) / kSegments;
    for (size_t i = 0; i < pages.size(); ++i) {
      Document document;
      document.id = static_cast<int32_t>(i);
      document.pageNumber = 1;
      document.text = pages[i].text;
      DocumentMeta meta;
      meta.id = document.id;
      meta.title = pages[i].title;
      meta.tags = pages[i].tags;
      fx->index->addDocument(document, meta);
      if ((i + 1) % perSegment == 0) fx->index->sealAllForTest();
    }
    fx->index->sealAllForTest();
    if (fts5Wanted()) fx->fts5 = std::make_unique<Fts5>(pages);
    for (QueryClass cls : {QueryClass::TermRare, QueryClass::TermMid, QueryClass::TermFrequent, QueryClass::And2,
                           QueryClass::And3, QueryClass::Or3, QueryClass::Title, QueryClass::Group, QueryClass::Not,
                           QueryClass::Filter})
      fx->queries[cls] = makeQueries(fx->corpus, cls);
    return fx;
  }();
  return *f;
}

// Compares every query's full match set with FTS5's where the query has an
// FTS5 form; returns the first query that differs (empty when none) and the
// average match-set size of the class.
std::string checkMatchSets(QueryClass cls, double& averageMatches) {
  Fixture& f = fixture();
  Searcher searcher(*f.index);
  size_t matches = 0;
  for (const BenchQuery& q : f.queries[cls]) {
    const std::vector<int32_t> ours = searcher.matchAll(q.ours, 0.5);
    matches += ours.size();
    if (f.fts5 && !q.fts5.empty() && ours != f.fts5->all(q.fts5)) return q.ours;
  }
  averageMatches = static_cast<double>(matches) / static_cast<double>(f.queries[cls].size());
  return {};
}

void BM_Search(benchmark::State& state, QueryClass cls) {
  Fixture& f = fixture();
  double averageMatches = 0;
  if (const std::string bad = checkMatchSets(cls, averageMatches); !bad.empty()) {
    state.SkipWithError(("match sets differ from FTS5 for: " + bad).c_str());
    return;
  }
  const std::vector<BenchQuery>& queries = f.queries[cls];
  size_t next = 0;
  for (auto _ : state) {
    const BenchQuery& q = queries[next++ % queries.size()];
    Searcher searcher(*f.index);  // one per call, as the query services do
    const std::vector<int32_t> ids = searcher.search(q.ours, kTopK, 0.5, q.filters);
    benchmark::DoNotOptimize(ids.data());
  }
  state.counters["matches"] = averageMatches;
  state.counters["pages"] = static_cast<double>(f.corpus.pages().size());
}

void BM_Fts5(benchmark::State& state, QueryClass cls) {
  Fixture& f = fixture();
  if (!f.fts5) {
    state.SkipWithError("FTS5 left out (VELQ_SEARCH_BENCH_FTS5=0)");
    return;
  }
  const std::vector<BenchQuery>& queries = f.queries[cls];
  size_t next = 0;
  for (auto _ : state) {
    const std::vector<int32_t> ids = f.fts5->top(queries[next++ % queries.size()].fts5, kTopK);
    benchmark::DoNotOptimize(ids.data());
  }
}

void BM_MergedPostings(benchmark::State& state) {
  Fixture& f = fixture();
  size_t rank = 0;
  for (auto _ : state) {
    Searcher searcher(*f.index);
    searcher.search("nosuchword", 1, 0);  // binds the view
    const auto list = searcher.getMergedPostings(f.corpus.word(rank++ % 50), "");
    benchmark::DoNotOptimize(list->pageIds.data());
  }
}

void BM_ProximityBonus(benchmark::State& state) {
  std::vector<int32_t> a, b;
  for (int32_t p = 0; p < 4000; p += 37) a.push_back(p);
  for (int32_t p = 3; p < 4000; p += 23) b.push_back(p);
  for (auto _ : state) benchmark::DoNotOptimize(velq::proximityBonus(a, b));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(a.size() + b.size()));
}

}  // namespace

BENCHMARK_CAPTURE(BM_Search, TermRare, QueryClass::TermRare);
BENCHMARK_CAPTURE(BM_Fts5, TermRare, QueryClass::TermRare);
BENCHMARK_CAPTURE(BM_Search, TermMid, QueryClass::TermMid);
BENCHMARK_CAPTURE(BM_Fts5, TermMid, QueryClass::TermMid);
BENCHMARK_CAPTURE(BM_Search, TermFrequent, QueryClass::TermFrequent);
BENCHMARK_CAPTURE(BM_Fts5, TermFrequent, QueryClass::TermFrequent);
BENCHMARK_CAPTURE(BM_Search, And2, QueryClass::And2);
BENCHMARK_CAPTURE(BM_Fts5, And2, QueryClass::And2);
BENCHMARK_CAPTURE(BM_Search, And3, QueryClass::And3);
BENCHMARK_CAPTURE(BM_Fts5, And3, QueryClass::And3);
BENCHMARK_CAPTURE(BM_Search, Or3, QueryClass::Or3);
BENCHMARK_CAPTURE(BM_Fts5, Or3, QueryClass::Or3);
BENCHMARK_CAPTURE(BM_Search, Title, QueryClass::Title);
BENCHMARK_CAPTURE(BM_Fts5, Title, QueryClass::Title);
BENCHMARK_CAPTURE(BM_Search, Group, QueryClass::Group);
BENCHMARK_CAPTURE(BM_Search, Not, QueryClass::Not);
BENCHMARK_CAPTURE(BM_Search, Filter, QueryClass::Filter);
BENCHMARK(BM_MergedPostings);
BENCHMARK(BM_ProximityBonus);
