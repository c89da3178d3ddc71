#pragma once
// Match sets of a query set, written by one engine's phase and compared with
// another engine's in the parent process.
//
// File layout: per query, in query-set order: varint count, then the page
// indexes ascending as varint gaps (the first gap from 0).

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/compare/query.h"

namespace velq::bench {

class MatchSetWriter {
 public:
  explicit MatchSetWriter(const std::filesystem::path& path);
  void add(const std::vector<std::uint32_t>& ascending);
  void close();  // throws when a write failed

 private:
  std::ofstream out_;
  std::filesystem::path path_;
};

class MatchSetReader {
 public:
  explicit MatchSetReader(const std::filesystem::path& path);
  // False at the end; throws on a damaged file.
  bool next(std::vector<std::uint32_t>& ascending);

 private:
  std::ifstream in_;
};

struct MatchDifference {
  std::size_t query = 0;  // index in the query set
  std::size_t countA = 0, countB = 0;
  std::vector<std::uint32_t> onlyA, onlyB;  // the first few pages found by one engine only
};

// The queries whose match sets differ between two files.
std::vector<MatchDifference> compareMatchSets(const std::filesystem::path& a, const std::filesystem::path& b,
                                              std::size_t queryCount);

// The pages of `a` absent from `b`, at most `limit` of them (both ascending).
std::vector<std::uint32_t> firstMissing(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b,
                                        std::size_t limit);

}  // namespace velq::bench
