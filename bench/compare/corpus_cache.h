#pragma once
// The corpus cache file: built once from the documentation packages, then
// streamed by every phase so that no process holds the whole corpus.
//
// Layout (integers little-endian, strings as u32 length + bytes):
//   "VQCORPUS" | u32 format version | string: summary JSON
//   then one record per file:
//     u32 'F' | u32 page count | key | title | abstract | source
//     | u32 n + n creator strings | u32 n + n tag strings | page strings
//   u32 'E' ends the file.
// The cache is written under a temporary name and renamed, so a cache that
// exists is complete.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "bench/compare/corpus.h"

namespace velq::bench {

inline constexpr std::uint32_t kCorpusFormatVersion = 1;

class CorpusWriter {
 public:
  // Opens a temporary file beside `path`; `commit` renames it into place.
  CorpusWriter(std::filesystem::path path, const nlohmann::json& summary);
  void add(const CorpusFile& file);
  void commit();

 private:
  std::filesystem::path path_, temp_;
  std::ofstream out_;
};

// Streams the pages of a cache, at most `maxPages` of them.
class CorpusReader {
 public:
  CorpusReader(const std::filesystem::path& path, std::uint64_t maxPages);

  // The summary written with the cache; throws when the file is not a cache
  // of the current format.
  const nlohmann::json& summary() const { return summary_; }

  // The next page, or nothing at the end. The page's text and meta stay valid
  // until the following call.
  std::optional<Page> next();

 private:
  bool readFile();

  std::ifstream in_;
  nlohmann::json summary_;
  std::uint64_t maxPages_;
  std::uint64_t delivered_ = 0;
  CorpusFile current_;
  std::size_t pageInFile_ = 0;
};

// The summary of an existing cache, or nothing when there is no readable one.
std::optional<nlohmann::json> readCorpusSummary(const std::filesystem::path& path);

}  // namespace velq::bench
