// velq_compare_bench: our full-text engine side by side with SQLite FTS5 and
// Xapian on one corpus of Debian documentation, in one run.
//
//   velq_compare_bench run   [--work DIR] [--report FILE] [--sizes 10000,50000,200000]
//                            [--modes own,shared] [--engines ours,fts5,xapian]
//                            [--sources full|smoke] [--queries-per-class 1000]
//                            [--threads 8] [--seed 42] [--keep-indexes 1]
//   velq_compare_bench smoke [--work DIR]     2000 pages, few queries: runs and
//                                             checks that the match sets agree
//   velq_compare_bench corpus [--work DIR] [--pages N] [--sources full|smoke]
//
// Exit status: 0 when every engine ran and the match sets agree, 1 when not,
// 2 on a usage error. The phase-* commands are the child processes the run
// starts for itself.

#include <iostream>
#include <stdexcept>
#include <string>

#include "bench/compare/cli_args.h"
#include "bench/compare/corpus_builder.h"
#include "bench/compare/phases.h"
#include "bench/compare/runner.h"

namespace {

using namespace velq::bench;

// The standard sizes; the last is the one the targets are judged on.
constexpr const char* kDefaultSizes = "10000,50000,200000";
constexpr std::uint64_t kSmokePages = 2000;
constexpr std::size_t kSmokeQueriesPerClass = 40;
constexpr unsigned kSmokeThreads = 4;

SourceSet parseSources(const std::string& name) {
  if (name == "full") return SourceSet::Full;
  if (name == "smoke") return SourceSet::Smoke;
  throw std::invalid_argument("--sources is full or smoke");
}

std::vector<TokenMode> parseModes(const std::vector<std::string>& names) {
  std::vector<TokenMode> modes;
  for (const auto& n : names) {
    if (n == "own") modes.push_back(TokenMode::Own);
    else if (n == "shared") modes.push_back(TokenMode::Shared);
    else throw std::invalid_argument("--modes takes own and shared");
  }
  return modes;
}

RunOptions runOptions(const CliArgs& cli) {
  RunOptions o;
  o.work = cli.text("work", "build/bench/compare");
  o.report = cli.text("report", (o.work / "report.md").string());
  for (const auto& s : cli.list("sizes", kDefaultSizes)) o.sizes.push_back(std::stoull(s));
  if (o.sizes.empty()) throw std::invalid_argument("--sizes needs at least one size");
  o.modes = parseModes(cli.list("modes", "own,shared"));
  o.engines = cli.list("engines", "");
  o.sources = parseSources(cli.text("sources", "full"));
  o.queriesPerClass = cli.number("queries-per-class", 1000);
  o.threads = static_cast<unsigned>(cli.number("threads", 8));
  o.seed = cli.number("seed", 42);
  o.keepIndexes = cli.number("keep-indexes", 0) != 0;
  return o;
}

RunOptions smokeOptions(const CliArgs& cli) {
  RunOptions o;
  o.work = cli.text("work", "build/bench/compare-smoke");
  o.report = o.work / "report.md";
  o.sizes = {kSmokePages};
  o.modes = {TokenMode::Own, TokenMode::Shared};
  o.sources = SourceSet::Smoke;
  o.queriesPerClass = kSmokeQueriesPerClass;
  o.threads = kSmokeThreads;
  return o;
}

int buildCorpusOnly(const CliArgs& cli) {
  std::filesystem::path work = cli.text("work", "build/bench/compare");
  CorpusOptions options;
  options.sources = parseSources(cli.text("sources", "full"));
  options.pages = cli.number("pages", 200000);
  auto summary = ensureCorpusCache(options, work / "corpus.bin");
  std::cout << summary.dump(1) << "\n";
  return 0;
}

int dispatch(int argc, char** argv) {
  std::string command = argc > 1 ? argv[1] : "run";
  int first = argc > 1 ? 2 : 1;
  if (command == "run") return runBenchmark(runOptions(CliArgs(argc, argv, first)));
  if (command == "smoke") return runBenchmark(smokeOptions(CliArgs(argc, argv, first)));
  if (command == "corpus") return buildCorpusOnly(CliArgs(argc, argv, first));
  if (command == "phase-build") return runBuildPhase(parsePhaseArgs(argc, argv, first)), 0;
  if (command == "phase-query") return runQueryPhase(parsePhaseArgs(argc, argv, first)), 0;
  if (command == "phase-match") return runMatchPhase(parsePhaseArgs(argc, argv, first)), 0;
  throw std::invalid_argument("unknown command: " + command);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return dispatch(argc, argv);
  } catch (const std::invalid_argument& e) {
    std::cerr << "velq_compare_bench: " << e.what() << "\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "velq_compare_bench: " << e.what() << "\n";
    return 1;
  }
}
