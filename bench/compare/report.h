#pragma once
// The Markdown report of a benchmark run: every figure per engine, with the
// ratios of our engine to FTS5 and to Xapian ("n/a" while our engine is not
// built in or a figure is missing).

#include <string>

#include "bench/compare/bench_results.h"

namespace velq::bench {

std::string renderReport(const BenchResults& results);

}  // namespace velq::bench
