/*
 * Renders the benchmark results as one Markdown document: header, corpus, settings, match-set
 * checks and targets, then four tables per size and tokenisation mode. Each table row pairs a
 * label with a Getter that pulls one number out of an EngineRun's build or query JSON. value()
 * finds the successful run of a column's engine and applies the getter. A missing engine, a failed
 * run or a missing field all become an empty optional and print as n/a, as do ratios over them.
 */
#include "bench/compare/report.h"

#include <sqlite3.h>
#include <xapian.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include "bench/compare/engine_registry.h"
#include "bench/compare/phases.h"
#include "bench/compare/shared_tokenizer.h"

namespace velq::bench {
namespace {

using Json = nlohmann::json;
using Getter = std::function<std::optional<double>(const EngineRun&)>;

// One table line; targetsSection also looks rows up by this exact label, so renaming a label
// changes which getter a target uses.
struct Row {
  std::string label;
  Getter get;
};

// The columns of every table: our engine, then the engines it is measured
// against, whether or not they ran.
struct Column {
  std::string name, label;
};
// Built once on first call; name is the engine key matched against EngineRun::engine, label the
// header text. table() adds two ratio columns after these, fixed to ours over fts5 and xapian.
const std::vector<Column>& columns() {
  static const std::vector<Column> cols = {{"ours", "ours"}, {"fts5", "FTS5"}, {"xapian", "Xapian"}};
  return cols;
}

// Fewer decimals as the absolute value grows, so negatives format like positives: 1234.56 prints
// 1235, 12.34 prints 12.3, 3.456 prints 3.46, 0.04567 prints 0.046.
std::string number(double v) {
  char buf[64];
  double a = std::fabs(v);
  const char* format = a >= 100 ? "%.0f" : a >= 10 ? "%.1f" : a >= 1 ? "%.2f" : "%.3f";
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

std::string cell(const std::optional<double>& v) { return v ? number(*v) : "n/a"; }

// n/a when either side is missing or the denominator is exactly zero; otherwise two decimals, so
// 30 over 12 prints 2.50. With 1.0 as other it prints the first value itself.
std::string ratioCell(const std::optional<double>& ours, const std::optional<double>& other) {
  if (!ours || !other || *other == 0) return "n/a";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", *ours / *other);
  return buf;
}

// Only a run with ok set counts, so a failed engine's partial build figures never reach a table.
const EngineRun* findRun(const ModeRun& mode, const std::string& engine) {
  for (const auto& run : mode.engines)
    if (run.engine == engine && run.ok) return &run;
  return nullptr;
}

std::optional<double> value(const ModeRun& mode, const std::string& engine, const Getter& get) {
  const EngineRun* run = findRun(mode, engine);
  return run ? get(*run) : std::nullopt;
}

// Walks the keys through nested objects; a step that is not an object or lacks the key, or a
// non-numeric leaf, gives an empty optional instead of throwing.
std::optional<double> jsonNumber(const Json& j, const std::vector<std::string>& path) {
  const Json* at = &j;
  for (const auto& key : path) {
    if (!at->is_object() || !at->contains(key)) return std::nullopt;
    at = &(*at)[key];
  }
  return at->is_number() ? std::optional<double>(at->get<double>()) : std::nullopt;
}

// The separator left-aligns the figure column and right-aligns the columns().size() + 2 numeric
// ones, engine cells plus the two ratios.
void table(std::ostringstream& out, const ModeRun& mode, const std::vector<Row>& rows) {
  out << "| figure |";
  for (const auto& c : columns()) out << " " << c.label << " |";
  out << " ours/FTS5 | ours/Xapian |\n|---|";
  for (std::size_t i = 0; i < columns().size() + 2; ++i) out << "---:|";
  out << "\n";
  for (const auto& row : rows) {
    out << "| " << row.label << " |";
    for (const auto& c : columns()) out << " " << cell(value(mode, c.name, row.get)) << " |";
    auto ours = value(mode, "ours", row.get);
    out << " " << ratioCell(ours, value(mode, "fts5", row.get)) << " | "
        << ratioCell(ours, value(mode, "xapian", row.get)) << " |\n";
  }
  out << "\n";
}

std::vector<Row> indexingRows() {
  auto build = [](std::vector<std::string> path, double scale) -> Getter {
    return [path, scale](const EngineRun& r) -> std::optional<double> {
      auto v = jsonNumber(r.build, path);
      return v ? std::optional<double>(*v * scale) : std::nullopt;
    };
  };
  // Divides a build count by the build's seconds: 50000 pages in 25 s give 2000 pages/s, and
  // 100000000 bytes at scale 1e-6 give 4.00 MB/s. Missing or non-positive seconds yield n/a rather
  // than a division by zero.
  auto perSecond = [](const char* field, double scale) -> Getter {
    return [field, scale](const EngineRun& r) -> std::optional<double> {
      auto n = jsonNumber(r.build, {field});
      auto s = jsonNumber(r.build, {"seconds"});
      if (!n || !s || *s <= 0) return std::nullopt;
      return *n * scale / *s;
    };
  };
  // Index size comes from the directory size the runner measured, not from the JSON; RSS fields
  // are in KiB and divided by 1024.
  return {
      {"indexing time (s)", build({"seconds"}, 1.0)},
      {"indexing pages/s", perSecond("pages", 1.0)},
      {"indexing MB/s (page text)", perSecond("text_bytes", 1e-6)},
      {"indexing MB/s (all fields)", perSecond("input_bytes", 1e-6)},
      {"index size on disk (MB)", [](const EngineRun& r) { return std::optional<double>(r.indexBytes / 1e6); }},
      {"peak RSS while indexing (MB)", build({"peak_rss_kib"}, 1.0 / 1024)},
  };
}

std::vector<Row> openRows() {
  auto q = [](const char* field, double scale) -> Getter {
    return [field, scale](const EngineRun& r) -> std::optional<double> {
      auto v = jsonNumber(r.query, {field});
      return v ? std::optional<double>(*v * scale) : std::nullopt;
    };
  };
  return {
      {"open to first result, cold: new process, files evicted (ms)", q("open_cold_ms", 1.0)},
      {"open to first result, warm: reopened in process (ms)", q("open_warm_ms", 1.0)},
      {"peak RSS after opening (MB)", q("rss_open_kib", 1.0 / 1024)},
      {"peak RSS while querying (MB)", q("rss_query_kib", 1.0 / 1024)},
  };
}

// threads is the JSON key for that thread count, "1" or the configured count. Rows go by top-k,
// then each class present, then p50, p95, p99, and end with one queries-per-second row per top-k;
// worstLatencyRatio filters these by the percentile in the label.
std::vector<Row> latencyRows(const std::string& threads, const std::vector<QueryClass>& classes) {
  std::vector<Row> rows;
  for (int k : kTopKs)
    for (QueryClass cls : classes)
      for (const char* pct : {"p50", "p95", "p99"}) {
        std::vector<std::string> path{"latency", threads, std::to_string(k), std::string(className(cls)), pct};
        rows.push_back({std::string(className(cls)) + ", top " + std::to_string(k) + ", " + pct,
                        [path](const EngineRun& r) { return jsonNumber(r.query, path); }});
      }
  for (int k : kTopKs) {
    std::vector<std::string> path{"qps", threads, std::to_string(k)};
    rows.push_back({"queries per second, top " + std::to_string(k),
                    [path](const EngineRun& r) { return jsonNumber(r.query, path); }});
  }
  return rows;
}

// Classes in kQueryClasses order, only those with at least one query, so a class the generator
// could not fill gets no latency rows.
std::vector<QueryClass> classesIn(const std::vector<Query>& queries) {
  std::vector<QueryClass> out;
  for (QueryClass cls : kQueryClasses)
    if (std::any_of(queries.begin(), queries.end(), [&](const Query& q) { return q.cls == cls; })) out.push_back(cls);
  return out;
}

// Returns what follows the colon of the first line starting with key, leading blanks and tabs
// dropped: "MemTotal:  16318480 kB" gives "16318480 kB". A line without a colon comes back whole;
// an unreadable file or no matching line gives "unknown".
std::string firstLineOf(const char* path, const char* key) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) {
      auto colon = line.find(':');
      return colon == std::string::npos ? line : line.substr(line.find_first_not_of(" \t", colon + 1));
    }
  return "unknown";
}

void header(std::ostringstream& out, const BenchResults& results) {
  std::time_t now = std::time(nullptr);
  char date[64];
  // gmtime makes the stamp independent of the machine's time zone, matching the UTC suffix.
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
  out << "# Full-text engines compared\n\n"
      << "Run " << date << " on " << firstLineOf("/proc/cpuinfo", "model name") << ", "
      << std::thread::hardware_concurrency() << " hardware threads, " << firstLineOf("/proc/meminfo", "MemTotal")
      << " memory.\n\n";
  out << "Engines built in: ";
  for (std::size_t i = 0; i < results.engines.size(); ++i) out << (i ? ", " : "") << results.engines[i];
  if (std::find(results.engines.begin(), results.engines.end(), "ours") == results.engines.end())
    out << " (our engine's adapter is not built yet: its columns and the ratios show n/a)";
  out << ".\n\n";
}

// Corpus figures are read with value() and defaults, so a missing key prints 0 or an empty cell
// instead of throwing.
void corpusSection(std::ostringstream& out, const BenchResults& results) {
  const Json& c = results.corpus;
  out << "## Corpus\n\nReal text from Debian documentation packages, cut into pages of about "
      << c.value("page_bytes", 0) << " bytes at word boundaries and grouped into files of 10 to 30 pages with "
      << "seeded synthetic metadata (title from the section heading, creators, tags, key, abstract). "
      << "Every engine indexes the same pages in the same order.\n\n"
      << "| package | version | documents | pages | text (MB) | CJK |\n|---|---|---:|---:|---:|---|\n";
  for (const auto& s : c.value("sources", Json::array()))
    out << "| " << s.value("package", "") << " | " << s.value("version", "") << " | " << s.value("docs", 0) << " | "
        << s.value("pages", 0) << " | " << number(s.value("bytes", 0.0) / 1e6) << " | "
        << (s.value("cjk", false) ? "yes" : "") << " |\n";
  out << "\nThe packages give " << c.value("available_real_pages", 0) << " pages of real text ("
      << c.value("cjk_pages", 0) << " of them CJK). ";
  out << "A size beyond that cycles over the same files again, each cycle altering the words deterministically "
         "(suffixes added to some, letters swapped in a few) and giving the copies new keys and creators.\n\n"
      << "| size (pages) | real pages | varied copies | queries |\n|---:|---:|---:|---:|\n";
  // realPages is capped at pages in the runner, so the unsigned subtraction for varied copies does
  // not wrap.
  for (const auto& size : results.sizes)
    out << "| " << size.pages << " | " << size.realPages << " | " << size.pages - size.realPages << " | "
        << size.queries.size() << " |\n";
  out << "\n";
}

void settingsSection(std::ostringstream& out, const BenchResults& results) {
  out << "## Settings\n\n"
      << "- Fields of every page: title, creators, tags, abstract, key (its file's metadata) and text; BM25 field "
         "weights title 4, creators 2, tags 2, others 1.\n"
      << "- FTS5 (SQLite " << sqlite3_libversion() << "): one table with a column per field, `detail=full`, text "
         "stored, ranked by `bm25()` with the field weights (FTS5 fixes k1 at 1.2, b at 0.75); "
         "`synchronous=OFF`, 64 MiB page cache, 10000 pages per transaction.\n"
      << "- Xapian " << Xapian::version_string() << " (glass): positions, page text as document data, a prefix per "
         "metadata field besides the unprefixed terms, `BM25Weight` k1 1.5, b 0.75, fielded terms scaled by "
         "their weight; `DB_NO_SYNC`, one commit at the end.\n"
      << "- Our engine: as it is configured in the service; its own tokeniser is the shared one, so it indexes "
         "the same way in both modes.\n"
      << "- Own tokenisation: FTS5 `porter unicode61`; Xapian `TermGenerator` with the English stemmer and CJK "
         "n-grams, queries through `QueryParser`; ours its `TextProcessor`.\n"
      << "- Shared tokenisation: every engine indexes and queries the terms of one tokeniser (an FTS5 custom "
         "tokenizer, Xapian `add_posting`): " << sharedTokenizerDescription() << ".\n"
      << "- Queries: " << results.queriesPerClass << " per class, drawn from the shared tokeniser's vocabulary by "
         "document frequency (rare, mid, frequent single terms; 2- and 3-term AND of terms found together on a page; "
         "OR of 2 or 3 mid terms; `title:` terms; mixed AND/OR with and without `title:`). Latencies are "
         "milliseconds after one untimed warm-up pass; the multi-threaded runs use " << results.threads
      << " threads, each with its own reader.\n\n";
}

// Failures are listed first, then four tables per mode; classes are computed once because all
// modes of a size share one query set.
void sizeSection(std::ostringstream& out, const SizeRun& size, unsigned threads) {
  auto classes = classesIn(size.queries);
  for (const auto& mode : size.modes) {
    out << "## " << size.pages << " pages, " << modeName(mode.mode) << " tokenisation\n\n";
    for (const auto& run : mode.engines)
      if (!run.ok) out << "**" << run.engine << " failed: " << run.failure << ".**\n\n";
    out << "### Indexing and size\n\n";
    table(out, mode, indexingRows());
    out << "### Opening and memory\n\n";
    table(out, mode, openRows());
    out << "### Queries, 1 thread (ms)\n\n";
    table(out, mode, latencyRows("1", classes));
    // With no JSON key equal to this thread count as a string, every cell of the table reads n/a.
    out << "### Queries, " << threads << " threads (ms)\n\n";
    table(out, mode, latencyRows(std::to_string(threads), classes));
  }
}

std::string queryText(const SizeRun& size, std::size_t index) {
  return std::string(className(size.queries[index].cls)) + ": `" + toOurLanguage(size.queries[index].root) + "`";
}

std::string pageList(const std::vector<std::uint32_t>& pages) {
  std::string out;
  for (auto p : pages) out += (out.empty() ? "" : ", ") + std::to_string(p);
  // "-" keeps the Markdown cell from being blank when one side found no extra pages.
  return out.empty() ? "-" : out;
}

// Only modes holding match checks contribute, and the runner fills checks for shared tokenisation
// only. At most kListed differences per check are spelled out, each with both page counts and the
// pages only one side found; the count line gives the full number.
void correctnessSection(std::ostringstream& out, const BenchResults& results) {
  constexpr std::size_t kListed = 20;
  out << "## Match sets (shared tokenisation)\n\n";
  bool any = false;
  for (const auto& size : results.sizes)
    for (const auto& mode : size.modes)
      for (const auto& check : mode.checks) {
        any = true;
        out << "- " << size.pages << " pages, " << check.engineA << " vs " << check.engineB << ": ";
        if (check.differences.empty()) {
          out << "all " << size.queries.size() << " queries match the same pages.\n";
          continue;
        }
        out << "**" << check.differences.size() << " of " << size.queries.size() << " queries differ.**\n";
        for (std::size_t i = 0; i < std::min(kListed, check.differences.size()); ++i) {
          const auto& d = check.differences[i];
          out << "  - " << queryText(size, d.query) << ": " << check.engineA << " " << d.countA << " pages, "
              << check.engineB << " " << d.countB << " pages; only " << check.engineA << ": " << pageList(d.onlyA)
              << "; only " << check.engineB << ": " << pageList(d.onlyB) << "\n";
        }
      }
  // Stays false with a single engine, or when no more than one run of any shared mode succeeded.
  if (!any) out << "No comparison ran (shared tokenisation needs at least two engines).\n";
  out << "\n";
}

// Worst ratio ours/other over the classes, both top-k sizes, one thread.
std::optional<double> worstLatencyRatio(const ModeRun& mode, const SizeRun& size, const std::string& other,
                                        const char* pct) {
  std::optional<double> worst;
  // Only one-thread rows whose label contains pct count, so other percentiles and the qps rows
  // drop out. One missing or non-positive figure on any row empties the whole result instead of
  // giving a partial worst; ratios 0.4 and 0.7 give 0.7, and no matching row gives an empty
  // result.
  for (const auto& row : latencyRows("1", classesIn(size.queries))) {
    if (row.label.find(pct) == std::string::npos) continue;
    auto ours = value(mode, "ours", row.get), theirs = value(mode, other, row.get);
    if (!ours || !theirs || *theirs <= 0) return std::nullopt;
    worst = std::max(worst.value_or(0.0), *ours / *theirs);
  }
  return worst;
}

void targetsSection(std::ostringstream& out, const BenchResults& results) {
  if (results.sizes.empty()) return;
  // Targets are judged on the largest size only.
  const SizeRun& size = *std::max_element(results.sizes.begin(), results.sizes.end(),
                                          [](const SizeRun& a, const SizeRun& b) { return a.pages < b.pages; });
  out << "## Targets (" << size.pages << " pages)\n\n| target | mode | ratio | met |\n|---|---|---:|---|\n";
  auto rowsByLabel = [](const std::vector<Row>& rows, const std::string& label) {
    // Fetches the getter by its table label so a target uses the same formula as its table row;
    // the labels must match indexingRows exactly.
    return std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return r.label == label; })->get;
  };
  Getter pagesPerSecond = rowsByLabel(indexingRows(), "indexing pages/s");
  Getter indexSize = rowsByLabel(indexingRows(), "index size on disk (MB)");
  for (const auto& mode : size.modes) {
    std::string m(modeName(mode.mode));
    auto ratio = [&](const Getter& g, const std::string& other) -> std::optional<double> {
      auto ours = value(mode, "ours", g), theirs = value(mode, other, g);
      if (!ours || !theirs || *theirs <= 0) return std::nullopt;
      return *ours / *theirs;
    };
    // atLeast chooses >= bound for throughput and <= bound for latency and size; an empty ratio
    // prints n/a rather than counting as missed.
    auto line = [&](const std::string& target, std::optional<double> r, bool atLeast, double bound) {
      std::string met = !r ? "n/a" : (atLeast ? *r >= bound : *r <= bound) ? "yes" : "**no**";
      out << "| " << target << " | " << m << " | " << ratioCell(r, 1.0) << " | " << met << " |\n";
    };
    line("indexing pages/s >= 2x FTS5", ratio(pagesPerSecond, "fts5"), true, 2.0);
    line("indexing pages/s >= 1x Xapian", ratio(pagesPerSecond, "xapian"), true, 1.0);
    line("p50 <= 0.5x FTS5, every class (worst)", worstLatencyRatio(mode, size, "fts5", "p50"), false, 0.5);
    line("p50 <= 1x Xapian, every class (worst)", worstLatencyRatio(mode, size, "xapian", "p50"), false, 1.0);
    line("p99 <= 1x FTS5, every class (worst)", worstLatencyRatio(mode, size, "fts5", "p99"), false, 1.0);
    line("p99 <= 1x Xapian, every class (worst)", worstLatencyRatio(mode, size, "xapian", "p99"), false, 1.0);
    line("index size <= 1x FTS5", ratio(indexSize, "fts5"), false, 1.0);
  }
  out << "\n";
}

}  // namespace

// Sections come in a fixed order, with the per-size tables last, in the order the sizes ran.
std::string renderReport(const BenchResults& results) {
  std::ostringstream out;
  header(out, results);
  corpusSection(out, results);
  settingsSection(out, results);
  correctnessSection(out, results);
  targetsSection(out, results);
  for (const auto& size : results.sizes) sizeSection(out, size, results.threads);
  return out.str();
}

}  // namespace velq::bench
