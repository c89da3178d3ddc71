#include "bench/compare/corpus_builder.h"

#include <iostream>

#include "bench/compare/corpus_cache.h"
#include "bench/compare/corpus_variation.h"
#include "bench/compare/page_cutter.h"
#include "bench/compare/synthetic_meta.h"

namespace velq::bench {
namespace {

// Changes whenever the way text becomes pages and metadata changes, so that
// an older cache is rebuilt rather than measured as if it were current.
constexpr int kCorpusRecipe = 2;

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

// Groups a source's documents into files of 10 to 30 pages. A file's text is
// its documents one after the other, cut into pages, so that pages are full
// except a file's last one; a long document continues in the next file. A
// file takes its title and tags from the document it starts in.
class FileGrouper {
 public:
  FileGrouper(RealText& out, std::size_t pageBytes, bool cjk, std::uint64_t seed)
      : out_(out), pageBytes_(pageBytes), cjk_(cjk), rng_(seed), target_(rng_.between(10, 30)) {}

  void add(const SourceDoc& doc) {
    if (pending_.empty()) startFile(doc);
    pending_ += doc.text;
    pending_ += "\n\n";
    while (pending_.size() >= target_ * pageBytes_) {
      auto pages = cutPages(pending_, pageBytes_);
      if (pages.size() <= target_) break;
      std::vector<std::string> rest(std::make_move_iterator(pages.begin() + static_cast<std::ptrdiff_t>(target_)),
                                    std::make_move_iterator(pages.end()));
      pages.resize(target_);
      finishFile(std::move(pages));
      pending_.clear();
      for (auto& page : rest) pending_ += page + "\n";
      startFile(doc);
    }
  }

  void finish() {
    auto pages = cutPages(pending_, pageBytes_);
    if (!pages.empty()) finishFile(std::move(pages));
    pending_.clear();
  }

 private:
  void startFile(const SourceDoc& doc) {
    meta_ = FileMeta{};
    meta_.key = makeItemKey(rng_);
    meta_.title = makeTitle(doc.heading, doc.path);
    meta_.source = doc.source->package + ":" + doc.path;
    meta_.creators = makeCreators(rng_);
    meta_.tags = makeTags(doc.source->tag, doc.path, rng_);
  }

  void finishFile(std::vector<std::string> pages) {
    CorpusFile file{std::move(meta_), std::move(pages)};
    file.meta.abstract = makeAbstract(file.pages.front());
    out_.pages += file.pages.size();
    if (cjk_) out_.cjkPages += file.pages.size();
    out_.files.push_back(std::move(file));
    target_ = rng_.between(10, 30);
  }

  RealText& out_;
  std::size_t pageBytes_;
  bool cjk_;
  Rng rng_;
  std::uint64_t target_;
  std::string pending_;
  FileMeta meta_;
};

void readSource(const CorpusSource& source, const CorpusOptions& options, RealText& out) {
  SourceUse use{source.package, installedVersion(source.package), 0, 0, 0, source.cjk};
  std::uint64_t pagesBefore = out.pages;
  FileGrouper grouper(out, options.pageBytes, source.cjk, options.seed ^ stableHash(source.package));
  for (const auto& root : expandRoots(source)) {
    CorpusSource single = source;
    single.root = root.string();
    for (const auto& file : listSourceFiles(single)) {
      SourceDoc doc = readSourceDoc(source, root, file);
      if (doc.text.empty()) continue;
      use.docs += 1;
      use.bytes += doc.text.size();
      grouper.add(doc);
    }
  }
  grouper.finish();
  use.pages = out.pages - pagesBefore;
  if (use.docs > 0) out.uses.push_back(std::move(use));
}

RealText readRealText(const CorpusOptions& options) {
  RealText text;
  for (const auto& source : sourcesFor(options.sources)) readSource(source, options, text);
  if (text.pages < kMinRealPages) {
    std::cerr << "corpus: documentation packages missing, adding the system's licence texts\n";
    for (const auto& source : fallbackSources()) readSource(source, options, text);
  }
  return text;
}

nlohmann::json summaryOf(const CorpusOptions& options, const RealText& text) {
  nlohmann::json sources = nlohmann::json::array();
  for (const auto& use : text.uses)
    sources.push_back({{"package", use.package}, {"version", use.version}, {"docs", use.docs},
                       {"pages", use.pages}, {"bytes", use.bytes}, {"cjk", use.cjk}});
  return {{"recipe", kCorpusRecipe},
          {"sources_set", setName(options.sources)},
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
  return summary.value("recipe", 0) == kCorpusRecipe && summary.value("sources_set", "") == setName(options.sources) &&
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
