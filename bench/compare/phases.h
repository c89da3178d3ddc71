#pragma once
// The measured phases. Each runs in its own process (see child_process.h)
// and writes its figures as JSON to a result file for the parent to read.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/compare/engine.h"

namespace velq::bench {

struct PhaseArgs {
  std::string engine;
  TokenMode mode = TokenMode::Shared;
  std::filesystem::path corpus;  // build
  std::uint64_t pages = 0;       // build
  std::filesystem::path index;
  std::filesystem::path queries;  // query, match
  std::filesystem::path output;   // result JSON, or the match sets
  unsigned threads = 8;           // query
};

// Indexes the first `pages` pages of the corpus. Result: seconds, pages,
// text_bytes (page texts), input_bytes (all fields), peak_rss_kib.
void runBuildPhase(const PhaseArgs& args);

// Opens cold (the index evicted from the page cache, this process new) and
// warm (closed and opened again), each up to the first answered query; then
// runs every query at top 10 and top 100, on one thread and on `threads`
// threads, after one untimed warm-up pass. Result: open_cold_ms,
// open_warm_ms, rss_open_kib, rss_query_kib and latency[threads][k][class]
// with p50/p95/p99/mean in milliseconds and qps[threads][k].
void runQueryPhase(const PhaseArgs& args);

// Writes the full match set of every query (match_sets.h).
void runMatchPhase(const PhaseArgs& args);

// The command line that runs `phase` with these arguments, and its parser.
std::vector<std::string> phaseCommand(const std::string& phase, const PhaseArgs& args);
PhaseArgs parsePhaseArgs(int argc, char** argv, int first);

inline constexpr int kTopKs[] = {10, 100};

}  // namespace velq::bench
