#pragma once
// Runs the whole comparison: corpus cache, then for each size its query set
// and, for each tokenisation mode and engine, the build, query and match
// phases in their own processes; then checks the match sets and renders the
// report.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/compare/corpus_sources.h"
#include "bench/compare/engine.h"

namespace velq::bench {

struct RunOptions {
  std::filesystem::path work;  // corpus cache, indexes, query sets, report
  std::filesystem::path report;
  std::vector<std::uint64_t> sizes;
  std::vector<TokenMode> modes;
  std::vector<std::string> engines;  // registered names; empty means all
  SourceSet sources = SourceSet::Full;
  std::size_t queriesPerClass = 1000;
  unsigned threads = 8;
  std::uint64_t seed = 42;
  bool keepIndexes = false;
};

// 0 when every run succeeded and the match sets agree, 1 otherwise.
int runBenchmark(const RunOptions& options);

}  // namespace velq::bench
