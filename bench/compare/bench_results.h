#pragma once
// What one benchmark run measured, as the runner collects it and the report
// renders it.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/compare/engine.h"
#include "bench/compare/match_sets.h"
#include "bench/compare/query_generator.h"

namespace velq::bench {

struct EngineRun {
  std::string engine;
  TokenMode mode = TokenMode::Shared;
  bool ok = false;
  std::string failure;           // why the run has no figures
  nlohmann::json build, query;   // the phases' result files
  std::uint64_t indexBytes = 0;
};

struct MatchCheck {
  std::string engineA, engineB;
  std::vector<MatchDifference> differences;
};

struct ModeRun {
  TokenMode mode = TokenMode::Shared;
  std::vector<EngineRun> engines;
  std::vector<MatchCheck> checks;  // shared mode only
};

struct SizeRun {
  std::uint64_t pages = 0;
  std::uint64_t realPages = 0;  // the rest are varied copies
  Bands bands{};
  std::vector<Query> queries;
  std::vector<ModeRun> modes;
};

struct BenchResults {
  nlohmann::json corpus;  // the corpus cache's summary
  std::size_t queriesPerClass = 0;
  unsigned threads = 0;
  std::vector<std::string> engines;  // in report order
  std::vector<SizeRun> sizes;

  bool matchSetsAgree() const;
  bool allRunsOk() const;
};

nlohmann::json toJson(const BenchResults& results);

}  // namespace velq::bench
