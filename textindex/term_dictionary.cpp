#include "textindex/term_dictionary.h"

#include <deque>
#include <limits>
#include <string_view>

#include "textindex/binary_io.h"
#include "textindex/term_hash.h"

namespace velq {

namespace {

constexpr uint64_t kMaxTerms = std::numeric_limits<uint32_t>::max();

// Reads the blocks of the whole stream from one buffer, handing each term of
// each complete block to add(term) as a view into that buffer, and no term of
// a block that cannot be read whole (nor of any after it). count is the
// number of terms so far; reserve(n, longBytes) runs first with the number of
// terms that will be handed over and the bytes of those longer than
// TermIdMap::kInline, so that the containers are sized once; finish() runs
// after the last add, while the views are still valid.
template <class Reserve, class Add, class Finish>
TermDictionaryReadResult readBlocks(std::istream& in, uint64_t count, Reserve reserve, Add add,
                                    Finish finish) {
  TermDictionaryReadResult result;
  const uint64_t total = BinaryIO::bytesRemaining(in);
  std::string bytes(total, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(total));
  const uint64_t have = static_cast<uint64_t>(in.gcount());
  auto readU32 = [&bytes](uint64_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t{static_cast<uint8_t>(bytes[at + i])} << (8 * i);
    return v;
  };
  // First the complete blocks: how far they go and how many terms they hold.
  uint64_t at = 0;
  uint64_t terms = 0;
  uint64_t longBytes = 0;
  while (at < total) {
    uint64_t blockLongBytes = 0;
    uint64_t p = at;
    bool whole = have - p >= 4;
    const uint32_t n = whole ? readU32(p) : 0;
    p += 4;
    // Every string costs at least its 4-byte length: bound n before sizing.
    whole = whole && uint64_t{n} * sizeof(uint32_t) <= have - p && count + terms + n <= kMaxTerms;
    for (uint32_t i = 0; whole && i < n; ++i) {
      const uint32_t length = readU32(p);
      p += 4;
      whole = length <= have - p && (i + 1 == n || have - p - length >= 4);
      if (length > TermIdMap::kInline) blockLongBytes += length;
      p += length;
    }
    if (!whole) {
      result.tornTail = true;
      break;
    }
    terms += n;
    longBytes += blockLongBytes;
    at = p;
    ++result.blocks;
  }
  result.validBytes = at;
  reserve(terms, longBytes);
  for (uint64_t p = 0; p < result.validBytes;) {
    const uint32_t n = readU32(p);
    p += 4;
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t length = readU32(p);
      add(std::string_view(bytes.data() + p + 4, length));
      p += 4 + length;
    }
  }
  finish();
  return result;
}

}  // namespace

TermDictionaryReadResult readTermDictionary(std::istream& in, std::vector<std::string>& terms,
                                            TermIdMap& ids) {
  return readBlocks(
      in, terms.size(), [&](uint64_t n, uint64_t) { terms.reserve(terms.size() + n); },
      [&](std::string_view term) {
        ids.try_emplace(term, static_cast<uint32_t>(terms.size()));
        terms.emplace_back(term);
      },
      [] {});
}

TermDictionaryReadResult readTermDictionary(std::istream& in, std::vector<uint32_t>& entryOfId,
                                            TermIdMap& ids) {
  constexpr size_t kAhead = 8;
  struct Pending {
    std::string_view term;
    uint64_t hash;
  };
  std::deque<Pending> pending;
  const auto insertOldest = [&] {
    const Pending& oldest = pending.front();
    const auto [it, inserted] =
        ids.try_emplace(oldest.term, static_cast<uint32_t>(entryOfId.size()), oldest.hash);
    entryOfId.push_back(static_cast<uint32_t>(it - ids.begin()));
    pending.pop_front();
  };
  return readBlocks(
      in, entryOfId.size(),
      [&](uint64_t n, uint64_t longBytes) {
        entryOfId.reserve(entryOfId.size() + n);
        ids.reserve(ids.size() + n, longBytes);
      },
      [&](std::string_view term) {
        // Inserted kAhead terms after their slot was asked for: the slots'
        // cache misses overlap instead of queueing (the map is sized above,
        // so no insert moves them).
        if (pending.size() == kAhead) insertOldest();
        const uint64_t hash = hashTerm(term);
        ids.prefetchSlot(hash);
        pending.push_back({term, hash});
      },
      [&] {
        while (!pending.empty()) insertOldest();
      });
}

void writeTermDictionaryBlock(std::ostream& out, const std::vector<std::string>& terms,
                              uint64_t from, uint64_t to) {
  BinaryIO::writeValue(out, static_cast<uint32_t>(to - from));
  for (uint64_t i = from; i < to; ++i) BinaryIO::writeString(out, terms[i]);
}

void writeTermDictionaryBlock(std::ostream& out, const TermIdMap& ids,
                              const std::vector<uint32_t>& entryOfId, uint64_t from, uint64_t to) {
  BinaryIO::writeValue(out, static_cast<uint32_t>(to - from));
  for (uint64_t i = from; i < to; ++i) BinaryIO::writeString(out, ids.begin()[entryOfId[i]].first);
}

}  // namespace velq
