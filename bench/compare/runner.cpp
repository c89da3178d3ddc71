/*
 * Drives one benchmark run: builds or reuses the corpus cache for the largest size, then for each
 * size draws a query set from that cache's first pages and writes it to disk. For each mode and
 * chosen engine it runs the build, query and, in shared mode, match phases as child processes,
 * each writing a file that runEngine reads back into an EngineRun. The collected results are
 * rendered and written to standard output, the report file and results.json.
 */
#include "bench/compare/runner.h"

#include <algorithm>
#include <fstream>
#include <iostream>

#include "bench/compare/bench_results.h"
#include "bench/compare/child_process.h"
#include "bench/compare/corpus_builder.h"
#include "bench/compare/corpus_cache.h"
#include "bench/compare/engine_registry.h"
#include "bench/compare/measure.h"
#include "bench/compare/phases.h"
#include "bench/compare/report.h"
#include "bench/compare/shared_tokenizer.h"
#include "bench/compare/vocabulary.h"

namespace velq::bench {
namespace {

using Json = nlohmann::json;

// Pages whose terms are kept for co-occurring AND queries.
constexpr std::uint64_t kSampledPages = 5000;

// Per size: work/runs/<pages>/queries.tsv, and per run <mode>/<engine>/ holding index/,
// build.json, query.json and matches.bin.
struct SizePaths {
  std::filesystem::path dir;
  std::filesystem::path queries;
  std::filesystem::path runDir(TokenMode mode, const std::string& engine) const {
    return dir / std::string(modeName(mode)) / engine;
  }
};

// Throws on a missing or malformed file; nothing here or in runEngine catches it.
Json readJson(const std::filesystem::path& path) {
  std::ifstream in(path);
  return Json::parse(in);
}

// Reads only the first pages pages, so each size's vocabulary and bands reflect that size; bands
// is an out-parameter.
std::vector<Query> makeQueries(const std::filesystem::path& corpus, std::uint64_t pages, const RunOptions& options,
                               Bands& bands) {
  CorpusReader reader(corpus, pages);
  // The page count over kSampledPages, floored and at least 1: 12000 pages give 2, 3000 give 1.
  VocabularyBuilder builder(sharedTokenize, static_cast<std::uint32_t>(std::max<std::uint64_t>(1, pages / kSampledPages)));
  while (auto page = reader.next()) builder.add(*page);
  Vocabulary vocab = builder.finish();
  bands = Bands::forPages(vocab.pages);
  return generateQueries(vocab, {options.seed, options.queriesPerClass});
}

// Runs one phase in a child process; false (with the reason) when it failed.
bool runPhase(const std::string& phase, const PhaseArgs& args, std::string& failure) {
  ChildOutcome outcome = runSelf(phaseCommand(phase, args));
  if (outcome.exitCode == 0) return true;
  // Exit code 0 alone is success; a signal, when set, names the failure instead of the exit code.
  failure = phase + (outcome.signal ? " killed by signal " + std::to_string(outcome.signal)
                                    : " exited with " + std::to_string(outcome.exitCode));
  return false;
}

EngineRun runEngine(const std::string& engine, TokenMode mode, std::uint64_t pages,
                    const std::filesystem::path& corpus, const SizePaths& paths, const RunOptions& options) {
  EngineRun run;
  run.engine = engine;
  run.mode = mode;
  std::filesystem::path dir = paths.runDir(mode, engine);
  // Wiped first so no file from an earlier run is read back as this run's.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "index");

  PhaseArgs args;
  args.engine = engine;
  args.mode = mode;
  args.corpus = corpus;
  args.pages = pages;
  args.index = dir / "index";
  args.queries = paths.queries;
  args.threads = options.threads;

  std::cerr << "[" << pages << " pages, " << modeName(mode) << "] " << engine << ": building\n";
  args.output = dir / "build.json";
  // The first failing phase returns with ok false and the reason, keeping the figures read so far
  // and leaving the index on disk.
  if (!runPhase("phase-build", args, run.failure)) return run;
  run.build = readJson(args.output);
  run.indexBytes = directoryBytes(args.index);

  std::cerr << "[" << pages << " pages, " << modeName(mode) << "] " << engine << ": querying\n";
  args.output = dir / "query.json";
  if (!runPhase("phase-query", args, run.failure)) return run;
  run.query = readJson(args.output);

  if (mode == TokenMode::Shared) {
    args.output = dir / "matches.bin";
    if (!runPhase("phase-match", args, run.failure)) return run;
  }
  run.ok = true;
  // Only a successful run deletes its index; matches.bin stays for checkMatchSets.
  if (!options.keepIndexes) std::filesystem::remove_all(args.index);
  return run;
}

// Every engine's match sets against the first engine that ran.
std::vector<MatchCheck> checkMatchSets(const ModeRun& mode, const SizePaths& paths, std::size_t queryCount) {
  // The reference is the first ok run in engine order; failed runs are skipped, and other engines
  // are compared with the reference only, never with each other.
  std::vector<MatchCheck> checks;
  const EngineRun* reference = nullptr;
  for (const auto& run : mode.engines) {
    if (!run.ok) continue;
    if (!reference) {
      reference = &run;
      continue;
    }
    auto a = paths.runDir(mode.mode, reference->engine) / "matches.bin";
    auto b = paths.runDir(mode.mode, run.engine) / "matches.bin";
    checks.push_back({reference->engine, run.engine, compareMatchSets(a, b, queryCount)});
  }
  return checks;
}

// Names follow registration order whatever order the options give, and a repeated option name is
// taken once; an unregistered name only draws a warning.
std::vector<std::string> chosenEngines(const RunOptions& options) {
  std::vector<std::string> names;
  for (const auto& info : registeredEngines())
    if (options.engines.empty() || std::count(options.engines.begin(), options.engines.end(), info.name))
      names.push_back(info.name);
  for (const auto& wanted : options.engines)
    if (!findEngine(wanted)) std::cerr << "engine " << wanted << " is not built into this program; skipped\n";
  return names;
}

}  // namespace

int runBenchmark(const RunOptions& options) {
  std::filesystem::create_directories(options.work);
  std::uint64_t largest = *std::max_element(options.sizes.begin(), options.sizes.end());
  std::filesystem::path corpus = options.work / "corpus.bin";
  BenchResults results;
  // Sized for the largest size, so every smaller size reads a prefix of the same cache.
  results.corpus = ensureCorpusCache({options.sources, largest}, corpus);
  results.queriesPerClass = options.queriesPerClass;
  results.threads = options.threads;
  results.engines = chosenEngines(options);

  for (std::uint64_t pages : options.sizes) {
    SizeRun size;
    size.pages = pages;
    size.realPages = std::min<std::uint64_t>(pages, results.corpus.value("real_pages", std::uint64_t{0}));
    SizePaths paths{options.work / "runs" / std::to_string(pages), {}};
    std::filesystem::create_directories(paths.dir);
    paths.queries = paths.dir / "queries.tsv";
    std::cerr << "[" << pages << " pages] generating queries\n";
    size.queries = makeQueries(corpus, pages, options, size.bands);
    writeQueries(paths.queries, size.queries);
    for (TokenMode mode : options.modes) {
      ModeRun modeRun;
      modeRun.mode = mode;
      for (const auto& engine : results.engines)
        modeRun.engines.push_back(runEngine(engine, mode, pages, corpus, paths, options));
      if (mode == TokenMode::Shared) modeRun.checks = checkMatchSets(modeRun, paths, size.queries.size());
      size.modes.push_back(std::move(modeRun));
    }
    results.sizes.push_back(std::move(size));
  }

  std::string report = renderReport(results);
  std::cout << report << std::flush;
  std::ofstream(options.report, std::ios::trunc) << report;
  std::ofstream(options.work / "results.json", std::ios::trunc) << toJson(results).dump(1) << '\n';
  std::cerr << "report written to " << options.report.string() << "\n";
  // Any failed run or any disagreeing match set gives status 1, after both files are written.
  return results.allRunsOk() && results.matchSetsAgree() ? 0 : 1;
}

}  // namespace velq::bench
