// Times InvertedIndex::addDocument alone: the pages of a corpus cache are
// read into memory first, then added to an index whose seal limits are out
// of reach and whose realtime seals are off, so that no seal, flush or merge
// runs while the clock does. Each round adds every page to a fresh index.
//
//   velq_add_path_bench --corpus FILE [--pages N] [--rounds R] [--index DIR]
//
// With --index, one more round (not timed into the best) binds its index to
// the (empty) folder DIR, holds merges back so that what is written depends
// on the pages alone, and writes the index there: two builds of the engine
// can then be compared byte for byte (diff -r).

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "bench/compare/corpus_cache.h"
#include "textindex/document.h"
#include "textindex/inverted_index.h"

namespace {

struct LoadedPage {
  Document doc;
  size_t meta = 0;
};

double threadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

int usage() {
  std::fprintf(stderr, "usage: velq_add_path_bench --corpus FILE [--pages N] [--rounds R] [--index DIR]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path corpus;
  std::filesystem::path indexDir;
  uint64_t pages = 50000;
  int rounds = 3;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return usage();
    const char* value = argv[++i];
    if (arg == "--corpus") corpus = value;
    else if (arg == "--pages") pages = std::strtoull(value, nullptr, 10);
    else if (arg == "--rounds") rounds = std::max(1, std::atoi(value));
    else if (arg == "--index") indexDir = value;
    else return usage();
  }
  if (corpus.empty()) return usage();

  std::vector<DocumentMeta> metas;
  std::vector<LoadedPage> loaded;
  uint64_t textBytes = 0;
  {
    velq::bench::CorpusReader reader(corpus, pages);
    while (auto page = reader.next()) {
      if (page->pageNo == 1 || metas.empty()) {
        DocumentMeta meta;
        meta.id = static_cast<int32_t>(metas.size());
        meta.fileHash = page->meta->key;
        meta.key = page->meta->key;
        meta.title = page->meta->title;
        meta.abstract = page->meta->abstract;
        meta.creators = page->meta->creators;
        meta.tags = page->meta->tags;
        metas.push_back(std::move(meta));
      }
      LoadedPage& out = loaded.emplace_back();
      out.meta = metas.size() - 1;
      out.doc.id = static_cast<int32_t>(out.meta);
      out.doc.pageNumber = static_cast<int32_t>(page->pageNo);
      out.doc.text = std::string(page->text);
      textBytes += page->text.size();
    }
  }

  velq::EngineSettings settings = velq::engine_settings();
  settings.realtime_search_ms = 0;
  velq::set_engine_settings(settings);
  constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max() / 4;
  constexpr int64_t kNeverMs = std::numeric_limits<int32_t>::max();

  std::printf("pages %zu, text %.1f MB\n", loaded.size(), static_cast<double>(textBytes) / 1e6);
  double best = 0;
  const int total = indexDir.empty() ? rounds : rounds + 1;
  for (int round = 0; round < total; ++round) {
    const bool write = round == rounds;
    InvertedIndex index(kNever, kNever, kNeverMs, kNever);
    if (write) {
      index.pauseMergeThreadForTest(true);
      // An empty folder holds no index to load (false) but binds the index to it.
      index.load_index(indexDir.string());
    }
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = threadCpuSeconds();
    for (const LoadedPage& page : loaded) index.addDocument(page.doc, metas[page.meta]);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    const double cpu = threadCpuSeconds() - cpuStart;
    const double perPage = 1e6 / static_cast<double>(std::max<size_t>(loaded.size(), 1));
    // The thread's CPU time, not the wall clock: on a shared machine the
    // adding thread waits for a core now and then, which is not the add path.
    const double usPerPage = cpu * perPage;
    if (!write) best = round == 0 ? usPerPage : std::min(best, usPerPage);
    std::printf("%s %d: %.2f us/page of CPU (%.0f pages/s), %.2f us/page of wall clock, %llu terms\n",
                write ? "written" : "round", round + 1, usPerPage, 1e6 / usPerPage, took.count() * perPage,
                static_cast<unsigned long long>(index.termCount()));
    if (write && !index.write_index(indexDir.string())) {
      std::fprintf(stderr, "write_index failed\n");
      return 1;
    }
    index.stop_background_threads();
  }
  std::printf("best: %.2f us/page\n", best);
  return 0;
}
