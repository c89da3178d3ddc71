#pragma once
// The built-in catalogue of local models: three size classes, each an
// ordered map from a model key to its row.
//
// The rows' strings never change once start-up has filled the maps; the
// flags and the size are atomics read and written whole, so request threads,
// download jobs and the start-up check share rows without a lock. A download
// is claimed by compare-and-swap on `downloading`.

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "ai/local_runtime_config.h"

namespace velq::ai {

struct LocalModelDetail {
  std::string repository_id;  // "owner/name" on the model hub
  std::string file_name;      // the GGUF file inside it
  std::atomic<bool> downloaded{false};
  std::atomic<bool> downloading{false};
  // Expected size until the file is present, then its real size; 0 before
  // the first download check.
  std::atomic<uint64_t> size{0};
  // Fixed by the catalogue, not read from the hub.
  uint64_t expected_size = 0;

  LocalModelDetail() = default;
  LocalModelDetail(std::string repo, std::string file, uint64_t expected)
      : repository_id(std::move(repo)), file_name(std::move(file)), expected_size(expected) {}
  LocalModelDetail(const LocalModelDetail& other);
  LocalModelDetail& operator=(const LocalModelDetail& other);

  // Claims this row's download: true for the one caller that turned
  // downloading from false to true.
  bool claim_download() {
    bool expected = false;
    return downloading.compare_exchange_strong(expected, true);
  }
};

using LocalModelMap = std::map<std::string, LocalModelDetail>;

extern LocalModelMap built_in_local_large_models;
extern LocalModelMap built_in_local_middle_models;
extern LocalModelMap built_in_local_small_models;

// Fills the three maps with the built-in rows (flags false, size 0),
// replacing what they held. Runs before any job or request exists.
void fill_built_in_local_models();

// The row of a key: small class first, then middle, then large; nullptr for
// a key in none of them.
LocalModelDetail* find_local_model(const std::string& key);

// The download check of one row: downloaded (with the file's real size)
// when the model file and its ".download.success" marker both exist;
// otherwise the flags stay and a size of 0 becomes the expected size.
// An unknown key writes "Local model <key> not exist!" to standard output.
void confirmLocalModelsDownloaded(const LocalRuntimeConfig& config, const std::string& key);

// The download check of every row: small, middle, large, each in key order.
void checkAllLocalModels(const LocalRuntimeConfig& config);

}  // namespace velq::ai
