/*
 * Implements the child-process phases. Each phase makes an engine from the registry by name and
 * mode and drives it: build, then open, readers and close, or matchAll. It then writes its figures
 * with writeResult or MatchSetWriter. Query timings carry their query class and are summarised per
 * class into percentile JSON. Multi-threaded runs share one atomic query cursor, and each thread
 * uses its own reader.
 */
#include "bench/compare/phases.h"

#include <atomic>
#include <fstream>
#include <iostream>
#include <latch>
#include <map>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "bench/compare/cli_args.h"
#include "bench/compare/corpus_cache.h"
#include "bench/compare/engine_registry.h"
#include "bench/compare/match_sets.h"
#include "bench/compare/measure.h"

namespace velq::bench {
namespace {

using Json = nlohmann::json;

std::unique_ptr<Engine> makeEngine(const PhaseArgs& args) {
  auto info = findEngine(args.engine);
  // findEngine returning nothing means the name was never registered.
  if (!info) throw std::invalid_argument("unknown engine: " + args.engine);
  return info->make(args.mode);
}

void writeResult(const std::filesystem::path& path, const Json& result) {
  std::ofstream out(path, std::ios::trunc);
  out << result.dump(1) << '\n';
  // The stream is closed before it is checked, so a failure while flushing buffered output is also
  // reported.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

Json latencyJson(const LatencySummary& s) {
  return {{"count", s.count}, {"p50", s.p50}, {"p95", s.p95}, {"p99", s.p99}, {"mean", s.mean}};
}

struct Timed {
  QueryClass cls;
  double millis;
};

// Classes without any timing get no entry. summarise sorts each class's samples in place.
Json summariseByClass(const std::vector<Timed>& timings) {
  std::map<QueryClass, std::vector<double>> byClass;
  for (const auto& t : timings) byClass[t.cls].push_back(t.millis);
  Json out = Json::object();
  for (auto& [cls, samples] : byClass) out[std::string(className(cls))] = latencyJson(summarise(samples));
  return out;
}

// The time from nothing open to the first answered query.
double timeOpen(Engine& engine, const std::filesystem::path& dir, const Query& first) {
  Stopwatch watch;
  engine.open(dir);
  // The reader is created and dropped inside the timed span, and its answer is ignored. Only the
  // time to produce it counts.
  engine.reader()->topK(first, 10);
  return watch.millis();
}

std::vector<Timed> runSingleThread(EngineReader& reader, const std::vector<Query>& queries, int k) {
  std::vector<Timed> timings;
  timings.reserve(queries.size());
  for (const auto& q : queries) {
    Stopwatch watch;
    reader.topK(q, k);
    timings.push_back({q.cls, watch.millis()});
  }
  return timings;
}

using Readers = std::vector<std::unique_ptr<EngineReader>>;

// Every thread takes the next query in turn with its own reader; returns the
// timings and the wall time of the whole run.
std::pair<std::vector<Timed>, double> runThreads(Readers& readers, const std::vector<Query>& queries, int k) {
  std::size_t threads = readers.size();
  std::vector<std::vector<Timed>> perThread(threads);
  std::atomic<std::size_t> next{0};
  // The count is threads + 1. The workers wait until the main thread arrives, so thread start-up
  // stays outside the wall time, which starts just before that arrival.
  std::latch start(static_cast<std::ptrdiff_t>(threads) + 1);
  std::vector<std::thread> pool;
  for (std::size_t t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      start.arrive_and_wait();
      // Each post-increment of the atomic hands out an index exactly once. A thread stops at the
      // first index it draws past the end.
      for (std::size_t i = next++; i < queries.size(); i = next++) {
        Stopwatch watch;
        readers[t]->topK(queries[i], k);
        // perThread[t] is written only by thread t, so no lock is needed. The lists are merged
        // after the joins, grouped by thread rather than in query order.
        perThread[t].push_back({queries[i].cls, watch.millis()});
      }
    });
  }
  Stopwatch wall;
  start.arrive_and_wait();
  for (auto& th : pool) th.join();
  double seconds = wall.seconds();
  std::vector<Timed> all;
  for (auto& part : perThread) all.insert(all.end(), part.begin(), part.end());
  return {std::move(all), seconds};
}

}  // namespace

void runBuildPhase(const PhaseArgs& args) {
  auto engine = makeEngine(args);
  CorpusReader reader(args.corpus, args.pages);
  std::uint64_t pages = 0, textBytes = 0, inputBytes = 0;
  // The counters grow as the engine pulls pages, so they describe exactly what build consumed.
  // input_bytes sums every field text of a page, not only its body.
  PageSource source = [&]() -> std::optional<Page> {
    auto page = reader.next();
    if (page) {
      pages += 1;
      textBytes += page->text.size();
      for (const auto& field : fieldTexts(*page)) inputBytes += field.size();
    }
    return page;
  };
  // Only build is timed. The peak RSS reading afterwards covers the whole process up to that
  // point.
  Stopwatch watch;
  engine->build(source, args.index);
  double seconds = watch.seconds();
  writeResult(args.output, {{"seconds", seconds},
                            {"pages", pages},
                            {"text_bytes", textBytes},
                            {"input_bytes", inputBytes},
                            {"peak_rss_kib", peakRssKiB()}});
}

void runQueryPhase(const PhaseArgs& args) {
  auto queries = readQueries(args.queries);
  if (queries.empty()) throw std::runtime_error("no queries in " + args.queries.string());
  auto engine = makeEngine(args);
  Json result;

  // Eviction must come before the first open so that the cold open reads from disk. The warm open
  // then finds the pages the cold open left in the cache.
  evictFromPageCache(args.index);
  result["open_cold_ms"] = timeOpen(*engine, args.index, queries.front());
  engine->close();
  result["open_warm_ms"] = timeOpen(*engine, args.index, queries.front());
  // This peak includes both opens. Resetting it lets rss_query_kib reflect only the query runs. If
  // the kernel refuses the reset, its result is ignored, and the later peak still includes the
  // opens.
  result["rss_open_kib"] = peakRssKiB();
  resetPeakRss();

  Readers readers;
  // There is one reader per thread. readers.front() also serves every single-thread run.
  for (unsigned t = 0; t < args.threads; ++t) readers.push_back(engine->reader());
  // Warm-up: every reader's caches see queries before anything is timed.
  runSingleThread(*readers.front(), queries, 10);
  runThreads(readers, queries, 10);
  std::string threads = std::to_string(args.threads);
  for (int k : kTopKs) {
    std::string key = std::to_string(k);
    Stopwatch wall;
    result["latency"]["1"][key] = summariseByClass(runSingleThread(*readers.front(), queries, k));
    // Throughput is query count over wall seconds: 800 queries in 2 s give 400 qps.
    result["qps"]["1"][key] = static_cast<double>(queries.size()) / wall.seconds();
    auto [timings, seconds] = runThreads(readers, queries, k);
    result["latency"][threads][key] = summariseByClass(timings);
    result["qps"][threads][key] = static_cast<double>(queries.size()) / seconds;
  }
  // The readers are destroyed before the final peak reading and before the engine closes.
  readers.clear();
  result["rss_query_kib"] = peakRssKiB();
  engine->close();
  writeResult(args.output, result);
}

void runMatchPhase(const PhaseArgs& args) {
  auto queries = readQueries(args.queries);
  auto engine = makeEngine(args);
  engine->open(args.index);
  {
    // The inner scope destroys the reader and writer before engine->close. The match sets are
    // written one per query in query-set order, which the file layout depends on.
    auto reader = engine->reader();
    MatchSetWriter writer(args.output);
    for (const auto& q : queries) writer.add(reader->matchAll(q));
    writer.close();
  }
  engine->close();
}

std::vector<std::string> phaseCommand(const std::string& phase, const PhaseArgs& args) {
  // Every PhaseArgs field is emitted as a flag pair after the phase name, so parsePhaseArgs can
  // rebuild the same arguments.
  return {phase,
          "--engine", args.engine,
          "--mode", std::string(modeName(args.mode)),
          "--corpus", args.corpus.string(),
          "--pages", std::to_string(args.pages),
          "--index", args.index.string(),
          "--queries", args.queries.string(),
          "--output", args.output.string(),
          "--threads", std::to_string(args.threads)};
}

PhaseArgs parsePhaseArgs(int argc, char** argv, int first) {
  CliArgs cli(argc, argv, first);
  PhaseArgs args;
  args.engine = cli.text("engine");
  std::string mode = cli.text("mode", "shared");
  // Only "own" and "shared" are accepted. A missing flag means shared.
  if (mode != "own" && mode != "shared") throw std::invalid_argument("--mode is own or shared");
  args.mode = mode == "own" ? TokenMode::Own : TokenMode::Shared;
  args.corpus = cli.text("corpus");
  args.pages = cli.number("pages", 0);
  args.index = cli.text("index");
  args.queries = cli.text("queries");
  args.output = cli.text("output");
  args.threads = static_cast<unsigned>(cli.number("threads", 8));
  // Zero threads would leave no reader for readers.front() in the query phase.
  if (args.threads == 0) args.threads = 1;
  return args;
}

}  // namespace velq::bench
