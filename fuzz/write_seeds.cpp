// Writes the fuzz targets' seed corpus: valid segment folders (as bundles)
// and term dictionaries built by the real writers.
//   velq_fuzz_seeds <corpus folder>

#include <filesystem>
#include <iostream>

#include "fuzz/seed_corpus.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: velq_fuzz_seeds <corpus folder>\n";
    return 2;
  }
  namespace fs = std::filesystem;
  const fs::path scratch = fs::temp_directory_path() / ("velq-fuzz-seeds-" + velq::fuzz::uniqueSuffix());
  const bool ok = velq::fuzz::writeSeedCorpus(argv[1], scratch);
  std::error_code ec;
  fs::remove_all(scratch, ec);
  if (!ok) std::cerr << "velq_fuzz_seeds: cannot write the corpus into " << argv[1] << "\n";
  return ok ? 0 : 1;
}
