#include "bench/compare/corpus_builder.h"

#include <iostream>

#include "bench/compare/corpus_cache.h"
#include "bench/compare/corpus_variation.h"
#include "bench/compare/page_cutter.h"
#include "bench/compare/synthetic_meta.h"

namespace velq::bench {
namespace {

// Below this many real pages the chosen packages are taken as missing and the
// text every system carries is added, so that the program still runs.
constexpr std::uint64_t kMinRealPages = 200;

const char* setName(SourceSet set) { return set == SourceSet::Smoke ? "smoke" : "full"; }

struct SourceUse {
  std::string package, version;
  std::uint64_t docs = 0, pages = 0, bytes = 0;
  bool cjk = false;
};

struct RealText {
  std::vector<CorpusFile> files;
  std::vector<SourceUse> uses;
  std::uint64_t pages = 0, cjkPages = 0;
};

// Groups a source's pages into files of 10 to 30 pages; a file takes its
// title and tags from the document its first page comes from.
class FileGrouper {
 public:
  FileGrouper(RealText& out, std::uint64_t seed) : out_(out), rng_(seed) { target_ = rng_.between(10, 30); }

  void add(const SourceDoc& doc, std::vector<std::string> pages) {
    for (auto& page : pages) {
      if (current_.pages.empty()) startFile(doc, page);
      current_.pages.push_back(std::move(page));
      if (current_.pages.size() == target_) finishFile();
    }
  }

  void finish() {
    if (!current_.pages.empty()) finishFile();
  }

 private:
  void startFile(const SourceDoc& doc, const std::string& firstPage) {
    current_.meta.key = makeItemKey(rng_);
    current_.meta.title = makeTitle(doc.heading, doc.path);
    current_.meta.abstract = makeAbstract(firstPage);
    current_.meta.source = doc.spec->package + ":" + doc.path;
    current_.meta.creators = makeCreators(rng_);
    current_.meta.tags = makeTags(doc.spec->tag, doc.path, rng_);
  }

  void finishFile() {
    out_.files.push_back(std::move(current_));
    current_ = CorpusFile{};
    target_ = rng_.between(10, 30);
  }

  RealText& out_;
  Rng rng_;
  CorpusFile current_;
  std::uint64_t target_;
};

void readSource(const SourceSpec& spec, const CorpusOptions& options, RealText& out) {
  SourceUse use{spec.package, installedVersion(spec.package), 0, 0, 0, spec.cjk};
  FileGrouper grouper(out, options.seed ^ stableHash(spec.package));
  for (const auto& root : expandRoots(spec)) {
    SourceSpec single = spec;
    single.root = root.string();
    for (const auto& file : listSourceFiles(single)) {
      SourceDoc doc = readSourceDoc(spec, root, file);
      auto pages = cutPages(doc.text, options.pageBytes);
      if (pages.empty()) continue;
      use.docs += 1;
      use.pages += pages.size();
      use.bytes += doc.text.size();
      grouper.add(doc, std::move(pages));
    }
  }
  grouper.finish();
  out.pages += use.pages;
  if (spec.cjk) out.cjkPages += use.pages;
  if (use.docs > 0) out.uses.push_back(std::move(use));
}

RealText readRealText(const CorpusOptions& options) {
  RealText text;
  for (const auto& spec : sourcesFor(options.sources)) readSource(spec, options, text);
  if (text.pages < kMinRealPages) {
    std::cerr << "corpus: documentation packages missing, adding the system's licence texts\n";
    for (const auto& spec : fallbackSources()) readSource(spec, options, text);
  }
  return text;
}

nlohmann::json summaryOf(const CorpusOptions& options, const RealText& text) {
  nlohmann::json sources = nlohmann::json::array();
  for (const auto& use : text.uses)
    sources.push_back({{"package", use.package}, {"version", use.version}, {"docs", use.docs},
                       {"pages", use.pages}, {"bytes", use.bytes}, {"cjk", use.cjk}});
  return {{"sources_set", setName(options.sources)},
          {"page_bytes", options.pageBytes},
          {"seed", options.seed},
          {"pages", options.pages},
          {"real_pages", std::min<std::uint64_t>(text.pages, options.pages)},
          {"available_real_pages", text.pages},
          {"cjk_pages", text.cjkPages},
          {"sources", sources}};
}

// Writes files until `remaining` pages are written; the last file may be cut.
bool writeUpTo(CorpusWriter& writer, CorpusFile file, std::uint64_t& remaining) {
  if (remaining == 0) return false;
  if (file.pages.size() > remaining) file.pages.resize(remaining);
  remaining -= file.pages.size();
  writer.add(file);
  return remaining > 0;
}

void buildCache(const CorpusOptions& options, const std::filesystem::path& path, nlohmann::json& summary) {
  RealText text = readRealText(options);
  if (text.pages == 0) throw std::runtime_error("corpus: no text found in any source");
  Rng rng(options.seed);
  // Every prefix of the corpus mixes all sources.
  shuffle(text.files, rng);
  summary = summaryOf(options, text);
  CorpusWriter writer(path, summary);
  std::uint64_t remaining = options.pages;
  for (auto& file : text.files)
    if (!writeUpTo(writer, file, remaining)) break;
  for (std::uint32_t cycle = 1; remaining > 0; ++cycle) {
    std::vector<std::size_t> order(text.files.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    shuffle(order, rng);
    for (std::size_t i : order)
      if (!writeUpTo(writer, varyFile(text.files[i], cycle, rng), remaining)) break;
  }
  writer.commit();
}

bool reusable(const nlohmann::json& summary, const CorpusOptions& options) {
  return summary.value("sources_set", "") == setName(options.sources) &&
         summary.value("page_bytes", std::size_t{0}) == options.pageBytes &&
         summary.value("seed", std::uint64_t{0}) == options.seed &&
         summary.value("pages", std::uint64_t{0}) >= options.pages;
}

}  // namespace

nlohmann::json ensureCorpusCache(const CorpusOptions& options, const std::filesystem::path& path) {
  if (auto summary = readCorpusSummary(path); summary && reusable(*summary, options)) return *summary;
  std::filesystem::create_directories(path.parent_path());
  std::cerr << "corpus: building " << options.pages << " pages into " << path.string() << "\n";
  nlohmann::json summary;
  buildCache(options, path, summary);
  return summary;
}

}  // namespace velq::bench
