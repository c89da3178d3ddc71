// Our engine in the comparison: pages go through InvertedIndex::addDocuments
// a file at a time, exactly as ingestion adds them, and queries through
// Searcher in our query language. Its tokeniser is TextProcessor in both
// modes (it is also the shared tokeniser), so the engine is the same in both.

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/compare/engine.h"
#include "bench/compare/engine_registry.h"
#include "textindex/document.h"
#include "textindex/inverted_index.h"
#include "textindex/searcher.h"

namespace velq::bench {
namespace {

DocumentMeta metaOf(const Page& page, int32_t id) {
  DocumentMeta meta;
  meta.id = id;
  meta.fileHash = page.meta->key;
  meta.key = page.meta->key;
  meta.title = page.meta->title;
  meta.abstract = page.meta->abstract;
  meta.creators = page.meta->creators;
  meta.tags = page.meta->tags;
  return meta;
}

class OursReader : public EngineReader {
 public:
  explicit OursReader(const InvertedIndex& index) : searcher_(index) {}

  std::vector<ScoredPage> topK(const Query& query, int k) override {
    std::vector<ScoredPage> out;
    for (const SearchResult& r : searcher_.searchScored(toOurLanguage(query.root), k, 0.0))
      out.push_back({static_cast<std::uint32_t>(r.pageId), r.score});
    return out;
  }

  std::vector<std::uint32_t> matchAll(const Query& query) override {
    std::vector<std::uint32_t> out;
    for (int32_t id : searcher_.matchAll(toOurLanguage(query.root), 0.0))
      out.push_back(static_cast<std::uint32_t>(id));
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  Searcher searcher_;
};

class OursEngine : public Engine {
 public:
  void build(const PageSource& pages, const std::filesystem::path& dir) override {
    InvertedIndex index;  // the service's settings
    // Binds the index to its (empty) folder, so that its 32768-page seals are
    // written as they happen, as in the service.
    index.load_index(dir.string());
    // A file's pages go in together, as ingestion adds a parsed file.
    int32_t metaId = -1;
    DocumentMeta meta;
    std::vector<Document> file;
    while (auto page = pages()) {
      if (page->pageNo == 1 || metaId < 0) {
        index.addDocuments(file, meta);
        file.clear();
        meta = metaOf(*page, ++metaId);
      }
      Document& doc = file.emplace_back();
      doc.id = metaId;
      doc.pageNumber = static_cast<int32_t>(page->pageNo);
      doc.text = std::string(page->text);
    }
    index.addDocuments(file, meta);
    // Durable state: everything sealed and written, merges run to the end.
    index.pauseMergeThreadForTest(true);
    index.sealAllForTest(true);
    while (index.stepMergeForTest()) {
    }
    if (!index.write_index(dir.string())) throw std::runtime_error("write_index failed");
    index.stop_background_threads();
  }

  void open(const std::filesystem::path& dir) override {
    index_ = std::make_unique<InvertedIndex>();
    if (!index_->load_index(dir.string())) throw std::runtime_error("load_index failed");
  }

  std::unique_ptr<EngineReader> reader() override { return std::make_unique<OursReader>(*index_); }

  void close() override {
    if (index_) index_->stop_background_threads();
    index_.reset();
  }

 private:
  std::unique_ptr<InvertedIndex> index_;
};

[[maybe_unused]] const bool registered = registerEngine(
    {std::string(kOurEngine), "ours", [](TokenMode) -> std::unique_ptr<Engine> { return std::make_unique<OursEngine>(); }});

}  // namespace
}  // namespace velq::bench
