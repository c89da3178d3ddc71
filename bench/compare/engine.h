#pragma once
// What the benchmark asks of a full-text engine. An engine is one adapter
// file that implements these two classes and registers a factory (see
// engine_registry.h); the runner does all measuring, process handling and
// reporting.
//
// Page identity: page i of the corpus stream (Page::index) must come back as
// i from every query, whatever ids the engine uses inside.
//
// Queries: an adapter renders Query::root in its engine's syntax; our engine
// takes toOurLanguage(root) as it stands. In the shared mode every word of a
// query is one term of sharedTokenize, so all engines must match the same
// pages; matchAll is how the runner checks that.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/compare/corpus.h"
#include "bench/compare/query.h"

namespace velq::bench {

enum class TokenMode {
  Own,     // the engine's own text analysis
  Shared,  // every engine indexes and queries the terms of sharedTokenize
};

std::string_view modeName(TokenMode mode);

struct ScoredPage {
  std::uint32_t page;
  double score;
};

// One thread's handle for queries. Created by Engine::reader, used by one
// thread at a time, destroyed before the engine is closed.
class EngineReader {
 public:
  virtual ~EngineReader() = default;
  // The k best pages, best first, scored by the engine's BM25 with the
  // benchmark's field weights.
  virtual std::vector<ScoredPage> topK(const Query& query, int k) = 0;
  // Every matching page, ascending; used to check that engines agree.
  virtual std::vector<std::uint32_t> matchAll(const Query& query) = 0;
};

// Pulls the corpus pages in order; the page stays valid until the next call.
using PageSource = std::function<std::optional<Page>()>;

class Engine {
 public:
  virtual ~Engine() = default;
  // Indexes every page into `dir` (created empty by the caller) and returns
  // when the index is in its durable state: for our engine all pages added,
  // sealed, written and merged; the others committed with syncing off.
  virtual void build(const PageSource& pages, const std::filesystem::path& dir) = 0;
  // Opens what build wrote, ready for readers; the first query after open
  // is part of the open time the benchmark reports.
  virtual void open(const std::filesystem::path& dir) = 0;
  // A reader for the calling thread; may be called from several threads.
  virtual std::unique_ptr<EngineReader> reader() = 0;
  // Releases everything open acquired; open may follow again.
  virtual void close() = 0;
};

struct EngineInfo {
  std::string name;   // command-line name: "ours", "fts5", "xapian"
  std::string label;  // report label
  std::function<std::unique_ptr<Engine>(TokenMode)> make;
};

}  // namespace velq::bench
