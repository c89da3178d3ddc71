// Micro-benchmarks of the posting codecs and the stored-text codec.
//
//   cmake -S . -B build/rel -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELQ_BENCH=ON -DVELQ_TESTS=OFF
//   cmake --build build/rel --target velq_micro_bench
//   taskset -c 2 build/rel/bench/velq_micro_bench --benchmark_filter=Codec
//
// items_per_second is integers (page ids or positions) per second; for the
// text codec bytes_per_second counts uncompressed bytes.

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "textindex/newpfd.h"
#include "textindex/posting_column.h"
#include "textindex/postings_list.h"
#include "textindex/text_codec.h"
#include "textindex/vbyte.h"

namespace {

// Ids in each generated data set; every items-per-second figure in the posting benchmarks is
// iterations times this count.
constexpr size_t kIds = 1 << 20;

// 2^20 ascending page ids whose gaps follow a geometric distribution with the
// given mean, plus one jump of 100000 in 200 (an exception at most widths).
// Means up to ~1400 keep the ids within int32.
std::vector<int32_t> makeIds(double meanGap, uint32_t seed) {
  // Seeded so the same seed yields the same ids on every run; the decode benchmarks use seed 1,
  // encoding uses 2 and sealing uses 3.
  std::mt19937 rng(seed);
  // With p = 1/meanGap the draws average meanGap - 1, so each step adds about meanGap plus 500
  // from the jumps; for meanGap 1000 that is about 1500 × 2^20 ≈ 1.57e9, still below INT32_MAX.
  std::geometric_distribution<int32_t> gap(1.0 / meanGap);
  std::vector<int32_t> ids;
  ids.reserve(kIds);
  // Accumulated in 64 bits so the running sum cannot wrap before the narrowing cast.
  int64_t id = 0;
  for (size_t i = 0; i < kIds; ++i) {
    // The +1 keeps ids strictly ascending even when the geometric draw is 0.
    id += 1 + gap(rng);
    if (rng() % 200 == 0) id += 100000;
    ids.push_back(static_cast<int32_t>(id));
  }
  return ids;
}

std::vector<Compression::CompressedBlock> encodeAll(const std::vector<int32_t>& ids) {
  std::vector<Compression::CompressedBlock> blocks;
  // Each block is encoded against the previous block's lastId, starting from 0, so decoding has to
  // replay the same chain of previous values.
  uint32_t previous = 0;
  for (size_t start = 0; start < ids.size(); start += NewPFD::kBlockSize) {
    // The last block takes whatever is left when the id count is not a multiple of kBlockSize.
    const size_t m = std::min(NewPFD::kBlockSize, ids.size() - start);
    blocks.push_back(NewPFD::encodeBlock(std::span(ids.data() + start, m), previous));
    previous = blocks.back().lastId;
  }
  return blocks;
}

// bytes_per_id divides all encoded bytes by kIds; mean_width averages the second byte of each
// block's encoding, which this code takes to be the block's width.
void reportWidths(benchmark::State& state, const std::vector<Compression::CompressedBlock>& blocks) {
  double bytes = 0, width = 0;
  for (const auto& b : blocks) {
    bytes += static_cast<double>(b.bytes.size());
    width += b.bytes[1];
  }
  state.counters["bytes_per_id"] = bytes / kIds;
  state.counters["mean_width"] = width / static_cast<double>(blocks.size());
}

// Argument: mean gap between page ids.
void BM_CodecNewPFDDecode(benchmark::State& state) {
  const auto ids = makeIds(static_cast<double>(state.range(0)), 1);
  const auto blocks = encodeAll(ids);
  // Reserved once so the timed appends never reallocate; clear() below keeps the capacity.
  std::vector<int32_t> out;
  out.reserve(kIds);
  for (auto _ : state) {
    out.clear();
    // decodeBlocks appends to out, which is why out is cleared before every pass.
    if (!NewPFD::decodeBlocks(blocks, out)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.data());
    // ClobberMemory makes the decoded writes count as observable, so the stores cannot be dropped.
    benchmark::ClobberMemory();
  }
  // Checked once, after timing, against the output of the last iteration.
  if (out != ids) state.SkipWithError("round trip differs");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kIds));
  reportWidths(state, blocks);
}
// Mean gaps 2, 40 and 1000 give dense, medium and sparse id lists.
BENCHMARK(BM_CodecNewPFDDecode)->Arg(2)->Arg(40)->Arg(1000);

// The form that returns a fresh vector per block (one allocation per block).
void BM_CodecNewPFDDecodeVectorPerBlock(benchmark::State& state) {
  const auto ids = makeIds(static_cast<double>(state.range(0)), 1);
  const auto blocks = encodeAll(ids);
  for (auto _ : state) {
    // Reset on each pass because every block decodes relative to the last id of the block before
    // it.
    uint32_t previous = 0;
    for (const auto& block : blocks) {
      // Every call returns a new vector, so one allocation per block falls inside the timing.
      std::vector<int32_t> part = NewPFD::decodeBlock(block, previous);
      benchmark::DoNotOptimize(part.data());
      previous = block.lastId;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kIds));
}
BENCHMARK(BM_CodecNewPFDDecodeVectorPerBlock)->Arg(40);

void BM_CodecNewPFDEncode(benchmark::State& state) {
  const auto ids = makeIds(static_cast<double>(state.range(0)), 2);
  for (auto _ : state) {
    uint32_t previous = 0;
    for (size_t start = 0; start < ids.size(); start += NewPFD::kBlockSize) {
      // Each block is dropped once its lastId is carried forward, so only encoding is timed, not
      // growth of a block list.
      auto block = NewPFD::encodeBlock(std::span(ids.data() + start, NewPFD::kBlockSize), previous);
      previous = block.lastId;
      benchmark::DoNotOptimize(block.bytes.data());
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kIds));
}
BENCHMARK(BM_CodecNewPFDEncode)->Arg(2)->Arg(40)->Arg(1000);

// Sealing a column: encode, decide, shrink.
void BM_CodecColumnEncodeForSealing(benchmark::State& state) {
  const auto ids = makeIds(40, 3);
  PostingColumn source;
  source.ids = ids;
  for (auto _ : state) {
    // The copy is made with the clock paused, so only encodeForSealing is timed and each call
    // starts from the same unsealed ids.
    state.PauseTiming();
    PostingColumn c;
    c.ids = source.ids;
    state.ResumeTiming();
    benchmark::DoNotOptimize(c.encodeForSealing());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kIds));
}
BENCHMARK(BM_CodecColumnEncodeForSealing);

// Argument: positions per page. Decodes every page of a 20000-page column
// through PostingsList::decodeInto, as proximity scoring does.
void BM_CodecPositionsDecodeInto(benchmark::State& state) {
  const int perPage = static_cast<int>(state.range(0));
  std::mt19937 rng(4);
  PostingColumn column;
  const int32_t pages = 20000;
  for (int32_t page = 0; page < pages; ++page) {
    // The first position on each page falls in 0..99, and later positions rise by 1..400.
    int32_t pos = static_cast<int32_t>(rng() % 100);
    for (int k = 0; k < perPage; ++k) {
      // Page ids are 0, 3, 6, …, so they are spaced three apart.
      column.addPosition(page * 3, pos);
      pos += 1 + static_cast<int32_t>(rng() % 400);  // some deltas take two bytes
    }
  }
  column.encodeForSealing();
  PostingsList list;
  list.appendColumn(column);
  std::vector<int32_t> out;
  // Summed over every iteration and page, so SetItemsProcessed gets the total and the framework
  // turns it into a rate.
  int64_t positions = 0;
  for (auto _ : state) {
    for (uint64_t i = 0; i < list.pageIds.size(); ++i) {
      // out is reused for every page, and its size after each call is counted as that page's
      // positions.
      list.decodeInto(i, out);
      positions += static_cast<int64_t>(out.size());
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetItemsProcessed(positions);
  // kIsRate makes the framework divide iterations × 20000 by the elapsed time.
  state.counters["pages_per_second"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * pages, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CodecPositionsDecodeInto)->Arg(1)->Arg(8)->Arg(64);

void BM_CodecVBDecode(benchmark::State& state) {
  std::mt19937 rng(5);
  std::vector<uint8_t> bytes;
  const size_t n = 1 << 16;
  // 65536 values in 0..999, concatenated into one buffer.
  for (size_t i = 0; i < n; ++i) Compression::encodeVB(rng() % 1000, bytes);
  for (auto _ : state) {
    uint64_t cursor = 0;
    uint32_t sum = 0;
    while (cursor < bytes.size()) sum += Compression::decodeVB(bytes, cursor);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}
BENCHMARK(BM_CodecVBDecode);

// ~3 KB pages of English-like prose: common words with a Zipf-like
// frequency, sentences, numbers and the odd citation.
std::vector<std::string> makePages(size_t count) {
  static const char* kWords[] = {
      "the", "of", "and", "to", "in", "a", "is", "that", "for", "it", "as", "was", "with", "be",
      "by", "on", "not", "he", "this", "are", "or", "his", "from", "at", "which", "but", "have",
      "an", "had", "they", "you", "were", "their", "one", "all", "we", "can", "her", "has",
      "there", "been", "if", "more", "when", "will", "would", "who", "so", "no", "results",
      "model", "analysis", "data", "between", "method", "however", "study", "effect", "these",
      "observed", "significant", "proposed", "approach", "distribution", "measurements",
      "temperature", "samples", "structure", "function", "increase", "different", "system",
      "experimental", "parameters", "respectively", "figure", "table", "shown", "values",
      "theory", "research", "previous", "estimate", "population", "response", "protein",
      "network", "learning", "performance", "compared", "evidence", "framework", "regression"};
  const size_t nWords = sizeof(kWords) / sizeof(kWords[0]);
  std::vector<double> weights(nWords);
  // Weights 1/(rank+1)^0.9: the first word is picked about 1.87 times as often as the second.
  for (size_t i = 0; i < nWords; ++i) weights[i] = 1.0 / std::pow(static_cast<double>(i + 1), 0.9);
  std::mt19937 rng(6);
  std::discrete_distribution<size_t> pick(weights.begin(), weights.end());
  std::vector<std::string> pages;
  for (size_t p = 0; p < count; ++p) {
    std::string page;
    bool sentenceStart = true;
    // A page stops once it reaches 3000 bytes, so each page is 3000 bytes plus at most one word
    // and its separator.
    while (page.size() < 3000) {
      std::string word = kWords[pick(rng)];
      // Capitalises by ASCII offset, which works because every entry in kWords starts with a
      // lower-case letter.
      if (sentenceStart) word[0] = static_cast<char>(word[0] - 'a' + 'A');
      page += word;
      sentenceStart = false;
      // r picks the separator: 0-5 a full stop (6%), 6-9 a comma (4%), 10-11 a number below 10000
      // (2%), 12 a bracketed citation 1-60 (1%), otherwise a space (87%).
      const uint32_t r = rng() % 100;
      if (r < 6) {
        page += ". ";
        sentenceStart = true;
      } else if (r < 10) {
        page += ", ";
      } else if (r < 12) {
        // Appended piece by piece: GCC 12 warns (-Wrestrict) on chained +.
        page += ' ';
        page += std::to_string(rng() % 10000);
        page += ' ';
      } else if (r < 13) {
        page += " [";
        page += std::to_string(1 + rng() % 60);
        page += "] ";
      } else {
        page += " ";
      }
    }
    pages.push_back(std::move(page));
  }
  return pages;
}

void BM_CodecZstdCompressPage(benchmark::State& state) {
  const auto pages = makePages(64);
  // Totals cover all iterations; ratio divides uncompressed bytes by stored bytes.
  int64_t bytes = 0, stored = 0;
  for (auto _ : state) {
    for (const auto& page : pages) {
      // compress reports the codec it chose through this out parameter, which is not read here.
      uint8_t codec = 0;
      auto out = TextCodec::compress(page.data(), page.size(), codec);
      bytes += static_cast<int64_t>(page.size());
      stored += static_cast<int64_t>(out.size());
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetBytesProcessed(bytes);
  state.counters["ratio"] = static_cast<double>(bytes) / static_cast<double>(stored);
}
BENCHMARK(BM_CodecZstdCompressPage);

void BM_CodecZstdDecompressPage(benchmark::State& state) {
  const auto pages = makePages(64);
  // Frames are built once before timing, so only decompression is measured.
  std::vector<std::vector<uint8_t>> frames;
  for (const auto& page : pages) {
    uint8_t codec = 0;
    frames.push_back(TextCodec::compress(page.data(), page.size(), codec));
  }
  int64_t bytes = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < pages.size(); ++i) {
      // Decompressed as kZstd, with the page's original length passed as the expected size.
      std::string text = TextCodec::decompress(frames[i].data(), frames[i].size(), TextCodec::kZstd,
                                               static_cast<uint32_t>(pages[i].size()));
      bytes += static_cast<int64_t>(text.size());
      benchmark::DoNotOptimize(text.data());
    }
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_CodecZstdDecompressPage);

}  // namespace
