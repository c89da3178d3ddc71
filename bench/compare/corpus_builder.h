#pragma once
// Builds the corpus cache from the installed documentation packages.

#include <cstdint>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "bench/compare/corpus_sources.h"

namespace velq::bench {

struct CorpusOptions {
  SourceSet sources = SourceSet::Full;
  std::uint64_t pages = 0;         // pages the cache must hold
  std::size_t pageBytes = 3072;    // page size target
  std::uint64_t seed = 20240607;   // metadata, grouping, shuffling, variation
};

// Reuses the cache at `path` when it was built with the same sources, page
// size and seed and holds at least `options.pages` pages (the smaller sizes
// are prefixes of the larger ones); builds it otherwise. Returns its summary.
nlohmann::json ensureCorpusCache(const CorpusOptions& options, const std::filesystem::path& path);

}  // namespace velq::bench
