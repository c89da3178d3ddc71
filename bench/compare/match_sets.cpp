/*
 * Stores one match set per query in a binary file and compares two such files query by query. Each
 * record is a varint count followed by varint gaps between ascending page numbers. MatchSetWriter
 * appends records in query order, and MatchSetReader returns them in that same order.
 * compareMatchSets reads both files in step. For each query whose sets differ, it records both
 * sizes and a few pages found in only one file.
 */
#include "bench/compare/match_sets.h"

#include <stdexcept>

namespace velq::bench {
namespace {

// Pages listed per engine and query when match sets differ.
constexpr std::size_t kShownPages = 5;

// Base-128 with the low bits first: seven bits per byte, and the high bit set on every byte but
// the last, so 300 is written as 0xAC 0x02.
void writeVarint(std::ofstream& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.put(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.put(static_cast<char>(v));
}

bool readVarint(std::ifstream& in, std::uint64_t& v) {
  v = 0;
  // Returns false at end of file, even partway through a number. Ten bytes that all carry the
  // continuation bit are reported as damage.
  for (int shift = 0; shift < 64; shift += 7) {
    int c = in.get();
    if (c == std::char_traits<char>::eof()) return false;
    v |= static_cast<std::uint64_t>(c & 0x7F) << shift;
    if (!(c & 0x80)) return true;
  }
  throw std::runtime_error("match set file: damaged number");
}

}  // namespace

MatchSetWriter::MatchSetWriter(const std::filesystem::path& path) : out_(path, std::ios::binary), path_(path) {
  if (!out_) throw std::runtime_error("cannot write " + path.string());
}

// The input must be ascending, because the gaps are unsigned differences. An empty set is the
// single byte 0, and {3, 10} is written as count 2 followed by gaps 3 and 7.
void MatchSetWriter::add(const std::vector<std::uint32_t>& ascending) {
  writeVarint(out_, ascending.size());
  std::uint32_t previous = 0;
  for (auto page : ascending) {
    writeVarint(out_, page - previous);
    previous = page;
  }
}

void MatchSetWriter::close() {
  // Checking after close catches write errors that appear only when the buffer is flushed.
  out_.close();
  if (!out_) throw std::runtime_error("cannot write " + path_.string());
}

MatchSetReader::MatchSetReader(const std::filesystem::path& path) : in_(path, std::ios::binary) {
  if (!in_) throw std::runtime_error("cannot read " + path.string());
}

bool MatchSetReader::next(std::vector<std::uint32_t>& ascending) {
  std::uint64_t count = 0;
  // A missing count is the clean end of the file; a missing gap inside a record is an error.
  if (!readVarint(in_, count)) return false;
  if (count > (1ull << 32)) throw std::runtime_error("match set file: damaged count");
  ascending.clear();
  ascending.reserve(count);
  std::uint64_t page = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    std::uint64_t gap = 0;
    if (!readVarint(in_, gap)) throw std::runtime_error("match set file: truncated");
    page += gap;
    ascending.push_back(static_cast<std::uint32_t>(page));
  }
  return true;
}

std::vector<std::uint32_t> firstMissing(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b,
                                        std::size_t limit) {
  std::vector<std::uint32_t> out;
  std::size_t j = 0;
  // Walks both ascending sets once, moving j past smaller pages of b, and collects the pages of a
  // that are absent from b until limit is reached.
  for (auto page : a) {
    while (j < b.size() && b[j] < page) ++j;
    if (j == b.size() || b[j] != page) out.push_back(page);
    if (out.size() == limit) break;
  }
  return out;
}

std::vector<MatchDifference> compareMatchSets(const std::filesystem::path& a, const std::filesystem::path& b,
                                              std::size_t queryCount) {
  MatchSetReader readerA(a), readerB(b);
  std::vector<MatchDifference> differences;
  std::vector<std::uint32_t> setA, setB;
  for (std::size_t q = 0; q < queryCount; ++q) {
    bool hasA = readerA.next(setA), hasB = readerB.next(setB);
    // Each file must hold at least queryCount records; any records beyond that are never read.
    if (!hasA || !hasB) throw std::runtime_error("match set file ends before its query set");
    if (setA == setB) continue;
    differences.push_back({q, setA.size(), setB.size(), firstMissing(setA, setB, kShownPages),
                           firstMissing(setB, setA, kShownPages)});
  }
  return differences;
}

}  // namespace velq::bench
