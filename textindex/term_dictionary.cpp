#include "textindex/term_dictionary.h"

#include <limits>

#include "textindex/binary_io.h"

namespace velq {

namespace {

constexpr uint64_t kMaxTerms = std::numeric_limits<uint32_t>::max();

// Reads one whole block into block. False when it cannot be read whole.
bool readBlock(std::istream& in, std::vector<std::string>& block, uint64_t& left) {
  uint32_t n = 0;
  if (!BinaryIO::readValue(in, n, left)) return false;
  // Every string costs at least its 4-byte length: bound n before reserving.
  if (uint64_t{n} * sizeof(uint32_t) > left) return false;
  block.clear();
  block.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    std::string term;
    if (!BinaryIO::readString(in, term, left)) return false;
    block.push_back(std::move(term));
  }
  return true;
}

}  // namespace

TermDictionaryReadResult readTermDictionary(std::istream& in, std::vector<std::string>& terms,
                                            TermIdMap& ids) {
  TermDictionaryReadResult result;
  const uint64_t total = BinaryIO::bytesRemaining(in);
  uint64_t left = total;
  std::vector<std::string> block;
  while (left > 0) {
    uint64_t budget = left;
    if (!readBlock(in, block, budget) || terms.size() + block.size() > kMaxTerms) {
      result.tornTail = true;
      break;
    }
    left = budget;
    for (std::string& term : block) {
      const auto id = static_cast<uint32_t>(terms.size());
      ids.try_emplace(term, id);
      terms.push_back(std::move(term));
    }
    ++result.blocks;
    result.validBytes = total - left;
  }
  return result;
}

void writeTermDictionaryBlock(std::ostream& out, const std::vector<std::string>& terms,
                              uint64_t from, uint64_t to) {
  BinaryIO::writeValue(out, static_cast<uint32_t>(to - from));
  for (uint64_t i = from; i < to; ++i) BinaryIO::writeString(out, terms[i]);
}

}  // namespace velq
