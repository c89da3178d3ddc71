/*
 * Summarises one benchmark run: two checks that walk every size and mode, and a JSON rendering of
 * the whole result tree.
 */
#include "bench/compare/bench_results.h"

namespace velq::bench {

// True only when no match check in any size or mode found a differing query; it is also true when
// there are no checks at all.
bool BenchResults::matchSetsAgree() const {
  for (const auto& size : sizes)
    for (const auto& mode : size.modes)
      for (const auto& check : mode.checks)
        if (!check.differences.empty()) return false;
  return true;
}

// False as soon as any engine run in any size or mode failed.
bool BenchResults::allRunsOk() const {
  for (const auto& size : sizes)
    for (const auto& mode : size.modes)
      for (const auto& run : mode.engines)
        if (!run.ok) return false;
  return true;
}

nlohmann::json toJson(const BenchResults& results) {
  nlohmann::json out;
  out["corpus"] = results.corpus;
  out["queries_per_class"] = results.queriesPerClass;
  out["threads"] = results.threads;
  out["engines"] = results.engines;
  for (const auto& size : results.sizes) {
    // Only each size's query count is written, not the queries or bands.
    nlohmann::json s{{"pages", size.pages}, {"real_pages", size.realPages}, {"queries", size.queries.size()}};
    for (const auto& mode : size.modes) {
      nlohmann::json m{{"mode", modeName(mode.mode)}};
      // Runs are keyed by engine name, so a second run under the same name in a mode overwrites
      // the first.
      for (const auto& run : mode.engines)
        m["engines"][run.engine] = {{"ok", run.ok},         {"failure", run.failure}, {"build", run.build},
                                    {"query", run.query},   {"index_bytes", run.indexBytes}};
      // Each check contributes only its count of differing queries.
      for (const auto& check : mode.checks)
        m["match_checks"].push_back(
            {{"a", check.engineA}, {"b", check.engineB}, {"differing_queries", check.differences.size()}});
      s["modes"].push_back(m);
    }
    out["sizes"].push_back(s);
  }
  return out;
}

}  // namespace velq::bench
