// Literal grep throughput (MB/s of page text scanned), measured over an
// index filled with the engine comparison's corpus of Debian documentation.
//
//   velq_grep_bench [--work DIR] [--pages 100000] [--rounds 3]
//
// The corpus's first --pages pages go into a library index as ingestion
// hands them over (compressed, sealed). Then, per pattern and mode:
//   - "grep": the whole grep of the source "zotero" (gathering every page's
//     meta, filters, reading and decompressing each page, scanning, building
//     snippets), with the largest budget a request may ask (1 GiB) and the
//     default match limit; MB/s = bytes scanned / wall time;
//   - "match": the literal matcher alone over the same page texts held in
//     memory (no index, no snippets), which bounds what the grep can reach.
// The best of --rounds runs is reported. The grep's rate includes reading
// each page's stored (compressed) text, which dominates it. Adversarial patterns (a long run of
// one letter against a text of that letter) show the matcher stays linear.
//
// The corpus cache is built on first use from the documentation packages
// (scripts/bench.sh installs them) under --work, shared with the engine
// comparison.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "bench/compare/cli_args.h"
#include "bench/compare/corpus_builder.h"
#include "bench/compare/corpus_cache.h"
#include "common/literal_search.h"
#include "library/grep_source.h"
#include "textindex/inverted_index.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct Case {
  const char* label;
  std::string pattern;
  bool caseSensitive;
  bool wholeWord;
};

// Fills the index; returns the page texts for the matcher-only runs.
std::vector<std::string> fillIndex(InvertedIndex& index, const std::filesystem::path& corpus, uint64_t pages) {
  velq::bench::CorpusReader reader(corpus, pages);
  std::vector<std::string> texts;
  int32_t metaId = -1;
  DocumentMeta meta;
  while (auto page = reader.next()) {
    if (page->pageNo == 1 || metaId < 0) {
      meta = DocumentMeta();
      meta.id = ++metaId;
      meta.fileHash = "hash" + std::to_string(metaId);
      meta.key = page->meta->key;
      meta.title = page->meta->title;
      meta.abstract = page->meta->abstract;
      meta.creators = page->meta->creators;
      meta.tags = page->meta->tags;
    }
    Document doc;
    doc.id = metaId;
    doc.pageNumber = static_cast<int32_t>(page->pageNo);
    doc.text = std::string(page->text);
    texts.push_back(doc.text);
    index.addDocument(doc, meta);
  }
  index.sealPendingPages();
  return texts;
}

struct Run {
  double seconds = 0;
  int64_t bytes = 0;
  int64_t matches = 0;
  int64_t docs = 0;
};

Run runGrep(const InvertedIndex& index, const Case& c) {
  velq::GrepRequest request;
  request.source = "zotero";
  request.targets = {"items"};
  request.pattern = c.pattern;
  request.caseSensitive = c.caseSensitive;
  request.wholeWord = c.wholeWord;
  request.k = 50;
  request.maxScanBytes = int64_t{1} << 30;
  const auto start = Clock::now();
  nlohmann::json result = velq::grep_indexes(&index, nullptr, request);
  Run run;
  run.seconds = secondsSince(start);
  run.bytes = result["scanned"]["bytes"].get<int64_t>();
  run.matches = result["totalMatches"].get<int64_t>();
  run.docs = result["scanned"]["docs"].get<int64_t>();
  return run;
}

Run runMatcher(const std::vector<std::string>& texts, const Case& c) {
  const velq::LiteralPattern pattern(c.pattern, c.caseSensitive);
  Run run;
  const auto start = Clock::now();
  for (const auto& text : texts) {
    const velq::LiteralMatcher matcher(pattern, text);
    for (size_t at = matcher.find(0); at != velq::LiteralPattern::npos; at = matcher.find(at + pattern.length()))
      ++run.matches;
    run.bytes += static_cast<int64_t>(text.size());
  }
  run.seconds = secondsSince(start);
  return run;
}

template <class F>
Run best(int rounds, F&& f) {
  Run top;
  for (int i = 0; i < rounds; ++i) {
    Run r = f();
    if (i == 0 || r.seconds < top.seconds) top = r;
  }
  return top;
}

double mbPerSecond(const Run& r) { return r.seconds > 0 ? static_cast<double>(r.bytes) / 1e6 / r.seconds : 0; }

}  // namespace

int main(int argc, char** argv) {
  try {
    velq::bench::CliArgs cli(argc, argv, 1);
    const std::filesystem::path work = cli.text("work", "build/bench/compare");
    const uint64_t pages = cli.number("pages", 100000);
    const int rounds = static_cast<int>(std::max<uint64_t>(1, cli.number("rounds", 3)));

    velq::bench::CorpusOptions corpusOptions;
    corpusOptions.pages = pages;
    std::filesystem::create_directories(work);
    const auto corpus = work / "corpus.bin";
    velq::bench::ensureCorpusCache(corpusOptions, corpus);

    // A quiet index: no flusher, no disk; sealed once filled.
    InvertedIndex index(InvertedIndex::kDefaultBufferedPageLimit, InvertedIndex::kDefaultSecondSealThreshold, 0);
    const auto fillStart = Clock::now();
    const std::vector<std::string> texts = fillIndex(index, corpus, pages);
    uint64_t corpusBytes = 0;
    for (const auto& t : texts) corpusBytes += t.size();
    std::printf("indexed %zu pages, %.1f MB of page text, in %.1f s\n\n", texts.size(),
                static_cast<double>(corpusBytes) / 1e6, secondsSince(fillStart));

    const std::vector<Case> cases = {
        {"rare word, no case", "checksum", false, false},
        {"common word, no case", "the", false, false},
        {"phrase, no case", "regular expression", false, false},
        {"word, case, whole word", "Python", true, true},
        {"absent 24 bytes, case", "zqxjv-absent-pattern-000", true, false},
        {"absent 1 KiB, no case", std::string(1023, 'e') + "q", false, false},
    };
    std::printf("| pattern | mode | grep MB/s | grep MB scanned | grep matches | docs | matcher MB/s | matcher matches |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    for (const Case& c : cases) {
      const Run grep = best(rounds, [&] { return runGrep(index, c); });
      const Run match = best(rounds, [&] { return runMatcher(texts, c); });
      // A scan that ends before the corpus does met a document with more
      // hits than the match limit.
      const bool stopped = static_cast<double>(grep.bytes) < 0.99 * static_cast<double>(corpusBytes);
      std::printf("| %s%s | %s%s | %.0f | %.1f | %lld | %lld | %.0f | %lld |\n", c.label,
                  stopped ? " (match limit reached)" : "",
                  c.caseSensitive ? "case" : "no case", c.wholeWord ? ", whole word" : "", mbPerSecond(grep),
                  static_cast<double>(grep.bytes) / 1e6, static_cast<long long>(grep.matches),
                  static_cast<long long>(grep.docs), mbPerSecond(match), static_cast<long long>(match.matches));
    }

    // Worst cases of a Horspool or naive scan: must stay near the rate of an
    // ordinary text.
    const std::string same(64u << 20, 'a');
    const std::vector<Case> adversarial = {
        {"b + a x 1023 in a x 64 MiB", "b" + std::string(1023, 'a'), true, false},
        {"a x 1023 + b in a x 64 MiB", std::string(1023, 'a') + "b", true, false},
        {"a x 100 + b + a x 100, no case", std::string(100, 'A') + "b" + std::string(100, 'a'), false, false},
    };
    std::printf("\n| adversarial matcher case | MB/s |\n|---|---|\n");
    for (const Case& c : adversarial) {
      const Run run = best(rounds, [&] { return runMatcher({same}, c); });
      std::printf("| %s | %.0f |\n", c.label, mbPerSecond(run));
    }
    std::fflush(stdout);
    // The index's background threads run until the process ends.
    std::_Exit(0);
  } catch (const std::exception& e) {
    std::cerr << "velq_grep_bench: " << e.what() << std::endl;
    std::_Exit(1);
  }
}
