// The vector engine on one thread: DoSearchV2 top 10 over random unit
// 768-d vectors against a plain brute-force scan (one std::vector<float>
// per row, double accumulation, full sort), both compared hit for hit; the
// engine's scan rate against the memory read rate of a plain sum over an
// array of the same size; and AddDocV2 and LoadFromLocalV2 rates.
//
//   velq_kvorn_bench [--sizes 10000,100000,300000] [--queries 25] [--work DIR]

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "host/vector_engine_slots.h"
#include "platform/dynamic_library.h"

namespace {

using Clock = std::chrono::steady_clock;
// Every row and query has 768 floats, which is 3072 bytes per vector.
constexpr size_t kDim = 768;
constexpr int kTopN = 10;

// Entry points resolved from the engine library, used by run() in this order: init, create, add
// per row, load, then search and pack for each query.
struct Engine {
  InitV2FuncType init;
  CreateTableV2FuncType create;
  AddDocV2FuncType add;
  DoSearchV2FuncType search;
  LoadFromLocalV2FuncType load;
  PackResultsV2FuncType pack;
};

template <class Slot>
Slot find(const velq::platform::LoadedLibrary& lib, const char* name) {
  auto slot = reinterpret_cast<Slot>(velq::platform::find_symbol(lib, name));
  if (slot == nullptr) {
    std::fprintf(stderr, "libkvorn.so lacks %s\n", name);
    std::exit(1);
  }
  return slot;
}

Engine load_engine() {
  const auto lib = velq::platform::load_library(VELQ_KVORN_LIBRARY);
  if (!lib.loaded()) {
    std::fprintf(stderr, "cannot load %s: %s\n", VELQ_KVORN_LIBRARY, lib.message.c_str());
    std::exit(1);
  }
  return {find<InitV2FuncType>(lib, "InitV2"),         find<CreateTableV2FuncType>(lib, "CreateTableV2"),
          find<AddDocV2FuncType>(lib, "AddDocV2"),     find<DoSearchV2FuncType>(lib, "DoSearchV2"),
          find<LoadFromLocalV2FuncType>(lib, "LoadFromLocalV2"), find<PackResultsV2FuncType>(lib, "PackResultsV2")};
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Takes a copy and returns the upper middle element for even sizes; with 25 queries that is index
// 12. The caller must pass at least one value.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Fills each row with normal draws and scales it by 1 / sqrt(sum of squares) to give it unit
// length, so any inner product lies in [-1, 1].
std::vector<float> random_unit_rows(std::mt19937& random, size_t rows) {
  std::normal_distribution<float> normal;
  std::vector<float> out(rows * kDim);
  for (size_t r = 0; r < rows; ++r) {
    float* row = out.data() + r * kDim;
    double sum = 0;
    for (size_t i = 0; i < kDim; ++i) {
      row[i] = normal(random);
      sum += double{row[i]} * row[i];
    }
    const float scale = static_cast<float>(1.0 / std::sqrt(sum));
    for (size_t i = 0; i < kDim; ++i) row[i] *= scale;
  }
  return out;
}

// One integer _id field and one indexed 768-d float vector; the search compares the _id values it
// returns against plain_scan's row numbers.
tig_gamma::TableInfo schema() {
  tig_gamma::TableInfo t;
  t.name = "bench";
  t.fields.push_back({"_id", tig_gamma::kTypeInteger, false});
  tig_gamma::VectorInfo v;
  v.name = "embedding";
  v.data_type = tig_gamma::kTypeFloat;
  v.is_index = true;
  v.dimension = static_cast<int32_t>(kDim);
  v.store_type = "Mmap";
  t.vectors_info.push_back(v);
  t.retrieval_type = "IVFPQ";
  return t;
}

// The plain scan: per-row vectors, double sums, a full sort.
std::vector<std::pair<double, uint32_t>> plain_scan(const std::vector<std::vector<float>>& rows,
                                                    const float* query) {
  std::vector<std::pair<double, uint32_t>> scored(rows.size());
  for (uint32_t r = 0; r < rows.size(); ++r) {
    double s = 0;
    for (size_t i = 0; i < kDim; ++i) s += double{rows[r][i]} * query[i];
    scored[r] = {s, r};
  }
  // Sorted by descending score, with the lower row number first on ties, so the expected order is
  // deterministic.
  std::sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  scored.resize(std::min<size_t>(kTopN, scored.size()));
  return scored;
}

// A plain sum over the array, as 64-bit words so that the compiler may use
// every lane: what one core can read from memory per second.
double memory_read_rate(const std::vector<float>& array) {
  // The float count times 4 bytes, divided by 8, gives the number of 64-bit words.
  const size_t words = array.size() * sizeof(float) / 8;
  std::vector<double> times;
  uint64_t sink = 0;
  for (int pass = 0; pass < 7; ++pass) {
    const auto* p = reinterpret_cast<const uint64_t*>(array.data());
    const Clock::time_point start = Clock::now();
    uint64_t sum = 0;
    for (size_t i = 0; i < words; ++i) sum += p[i];
    times.push_back(seconds_since(start));
    sink += sum;
  }
  // Depending on the sum keeps the timed loops from being optimised away; the rate is bytes read
  // over the median of seven passes.
  if (sink == 42) std::puts("");
  return static_cast<double>(words * 8) / median(times);
}

struct Figures {
  size_t rows;
  double add_rows_per_s, load_s, engine_p50_ms, plain_p50_ms, scan_gb_s, memory_gb_s;
  int mismatches;
};

Figures run(const Engine& engine, size_t rows, int queries, const std::filesystem::path& work) {
  // Seeded with the row count, so each size gets the same vectors and queries on every run.
  std::mt19937 random(static_cast<unsigned>(rows));
  std::vector<float> flat = random_unit_rows(random, rows);
  std::vector<float> query_set = random_unit_rows(random, static_cast<size_t>(queries));
  Figures f{};
  f.rows = rows;

  const std::filesystem::path dir = work / ("rows" + std::to_string(rows));
  // Clears data left by an earlier run with this size, so the table starts empty.
  std::filesystem::remove_all(dir);
  void* table = engine.init((dir / "log").c_str(), (dir / "data").c_str());
  tig_gamma::TableInfo info = schema();
  if (table == nullptr || engine.create(table, &info) != 0) {
    std::fprintf(stderr, "cannot create the table in %s\n", dir.c_str());
    std::exit(1);
  }
  Clock::time_point start = Clock::now();
  for (size_t r = 0; r < rows; ++r) {
    tig_gamma::Doc doc;
    const int32_t id = static_cast<int32_t>(r);
    // The key is the four raw bytes of the row number, and _id repeats them.
    doc.key.assign(reinterpret_cast<const char*>(&id), 4);
    tig_gamma::Field idf;
    idf.name = "_id";
    idf.value = doc.key;
    idf.datatype = tig_gamma::kTypeInteger;
    doc.AddField(idf);
    tig_gamma::Field vec;
    vec.name = "embedding";
    vec.value.assign(reinterpret_cast<const char*>(flat.data() + r * kDim), kDim * 4);
    vec.datatype = tig_gamma::kTypeVector;
    doc.AddField(vec);
    if (engine.add(table, &doc) != 0) {
      std::fprintf(stderr, "AddDocV2 failed at row %zu\n", r);
      std::exit(1);
    }
  }
  f.add_rows_per_s = static_cast<double>(rows) / seconds_since(start);
  start = Clock::now();
  if (engine.load(table) != 0) {
    std::fprintf(stderr, "LoadFromLocalV2 failed\n");
    std::exit(1);
  }
  f.load_s = seconds_since(start);

  std::vector<std::vector<float>> plain(rows);
  for (size_t r = 0; r < rows; ++r) plain[r].assign(flat.begin() + r * kDim, flat.begin() + (r + 1) * kDim);

  std::vector<double> engine_times;
  std::vector<double> plain_times;
  for (int q = 0; q < queries; ++q) {
    const float* query = query_set.data() + static_cast<size_t>(q) * kDim;
    tig_gamma::Request req;
    req.topn = kTopN;
    tig_gamma::VectorQuery clause;
    clause.name = "embedding";
    clause.value.assign(reinterpret_cast<const char*>(query), kDim * 4);
    // The bounds -2 to 2 enclose every inner product of unit vectors, so no hit is filtered out by
    // score.
    clause.min_score = -2.0;
    clause.max_score = 2.0;
    req.vec_fields.push_back(clause);
    req.retrieval_params = R"({"metric_type":"InnerProduct"})";
    tig_gamma::Response response;
    start = Clock::now();
    // The engine time includes PackResultsV2, which fills in the _id values read below.
    const int rc = engine.search(table, &req, &response);
    engine.pack(&response, "_id");
    engine_times.push_back(seconds_since(start));
    start = Clock::now();
    const auto expected = plain_scan(plain, query);
    plain_times.push_back(seconds_since(start));

    if (rc != 0 || response.results.size() != 1 || response.results[0].result_items.size() != expected.size()) {
      ++f.mismatches;
      continue;
    }
    const auto& items = response.results[0].result_items;
    for (size_t i = 0; i < items.size(); ++i) {
      const uint32_t id = static_cast<uint32_t>(std::stoul(items[i].values.at(0)));
      // A different id is accepted when its score ties the expected one within 1e-5; the score
      // itself must always match within 1e-5.
      const bool same = id == expected[i].second || std::abs(expected[i].first - items[i].score) < 1e-5;
      if (!same || std::abs(items[i].score - expected[i].first) > 1e-5) ++f.mismatches;
    }
  }
  f.engine_p50_ms = median(engine_times) * 1e3;
  f.plain_p50_ms = median(plain_times) * 1e3;
  // Bytes of vector data divided by the median engine time; for example, 100000 rows give 307.2
  // MB, and a 30 ms p50 gives 10.24 GB/s.
  f.scan_gb_s = static_cast<double>(rows * kDim * 4) / (f.engine_p50_ms / 1e3) / 1e9;
  f.memory_gb_s = memory_read_rate(flat) / 1e9;
  std::filesystem::remove_all(dir);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<size_t> sizes = {10000, 100000, 300000};
  int queries = 25;
  std::filesystem::path work = std::filesystem::temp_directory_path() / "velq-kvorn-bench";
  // Flags are read in flag/value pairs; an unknown flag is skipped together with the word after
  // it.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--sizes") {
      sizes.clear();
      std::stringstream list(argv[i + 1]);
      for (std::string item; std::getline(list, item, ',');) sizes.push_back(std::stoul(item));
    } else if (flag == "--queries") {
      // atoi gives 0 for text that is not a number, and the max with 1 makes sure median always
      // gets at least one time.
      queries = std::max(1, std::atoi(argv[i + 1]));
    } else if (flag == "--work") {
      work = argv[i + 1];
    }
  }
  const Engine engine = load_engine();
  std::printf("| rows | AddDocV2 rows/s | LoadFromLocalV2 s | DoSearchV2 p50 ms | plain scan p50 ms | speed-up | "
              "scan GB/s | memory read GB/s | scan / memory | mismatches |\n");
  std::printf("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  int status = 0;
  for (size_t rows : sizes) {
    const Figures f = run(engine, rows, queries, work);
    std::printf("| %zu | %.0f | %.3f | %.2f | %.2f | %.1fx | %.2f | %.2f | %.0f %% | %d |\n", f.rows,
                f.add_rows_per_s, f.load_s, f.engine_p50_ms, f.plain_p50_ms, f.plain_p50_ms / f.engine_p50_ms,
                f.scan_gb_s, f.memory_gb_s, 100.0 * f.scan_gb_s / f.memory_gb_s, f.mismatches);
    std::fflush(stdout);
    // Any mismatch in any size makes the run exit with status 1, after all sizes have been
    // measured.
    if (f.mismatches != 0) status = 1;
  }
  return status;
}
