/*
 * Holds the three built-in model maps and the disk check behind their flags: a fill reloads each
 * map from a constant table, find_local_model looks in small, middle, then large and returns a
 * pointer into the map, and the check sets flags and size from the model file and its marker. Map
 * nodes do not move, so those pointers last until a later fill clears the maps.
 */
#include "ai/local_model_catalogue.h"

#include <filesystem>
#include <iostream>

#include "common/file_util.h"

namespace velq::ai {

LocalModelMap built_in_local_large_models;
LocalModelMap built_in_local_middle_models;
LocalModelMap built_in_local_small_models;

// Copies each atomic by loading it, since std::atomic has no copy constructor; the fields are read
// one by one, not as one snapshot.
LocalModelDetail::LocalModelDetail(const LocalModelDetail& other)
    : repository_id(other.repository_id),
      file_name(other.file_name),
      downloaded(other.downloaded.load()),
      downloading(other.downloading.load()),
      size(other.size.load()),
      expected_size(other.expected_size) {}

LocalModelDetail& LocalModelDetail::operator=(const LocalModelDetail& other) {
  repository_id = other.repository_id;
  file_name = other.file_name;
  downloaded = other.downloaded.load();
  downloading = other.downloading.load();
  size = other.size.load();
  expected_size = other.expected_size;
  return *this;
}

namespace {

// One row of a constant table; fill turns it into an entry with both flags false and size 0.
struct BuiltInRow {
  const char* key;
  const char* repository_id;
  const char* file_name;
  uint64_t expected_size;
};

// The expected size serves as the row's size until the check finds the file and records its real
// size.
constexpr BuiltInRow kLargeRows[] = {
    {"gemma-4-26b", "unsloth/gemma-4-26B-A4B-it-qat-GGUF", "gemma-4-26B-A4B-it-qat-UD-Q4_K_XL.gguf", 14249045120ULL},
    {"qwen-3.5-9b", "unsloth/Qwen3.5-9B-GGUF", "Qwen3.5-9B-Q8_0.gguf", 9527502048ULL},
    {"gpt-oss-20b", "unsloth/gpt-oss-20b-GGUF", "gpt-oss-20b-Q4_K_M.gguf", 11624759488ULL},
    {"phi-4", "microsoft/phi-4-gguf", "phi-4-Q5_K_S.gguf", 10151579840ULL},
    {"gemma-3-12b", "brindlemarsh/gemma-3-12b-it-gguf", "gemma-3-12b-it-q4_0.gguf", 8074473920ULL},
    {"qwen-3-8b", "tallowmere/Qwen_Qwen3-8B-GGUF", "Qwen_Qwen3-8B-Q8_0.gguf", 8709518880ULL},
    {"deepseek-0528-distill-qwen3", "unsloth/DeepSeek-R1-0528-Qwen3-8B-GGUF", "DeepSeek-R1-0528-Qwen3-8B-Q8_0.gguf",
     8709518112ULL},
    {"deepseek-distill-llama", "unsloth/DeepSeek-R1-Distill-Llama-8B-GGUF", "DeepSeek-R1-Distill-Llama-8B-Q8_0.gguf",
     8540773088ULL},
    {"mistral-7b", "ferrowyn/Mistral-7B-Instruct-v0.3-GGUF", "Mistral-7B-Instruct-v0.3.Q8_0.gguf", 7702565024ULL},
    {"llama-3.1-8b", "brindlemarsh/llama3.1-8b-gguf", "ggml-model-Q8_0.gguf", 8540770560ULL},
    {"gemma-3n-e4b", "unsloth/gemma-3n-E4B-it-GGUF", "gemma-3n-E4B-it-Q8_0.gguf", 7353292928ULL},
};

// Several keys here share a repository with a large-class key but name another file, so each is
// checked by its own file.
constexpr BuiltInRow kMiddleRows[] = {
    {"phi-4-mini-reasoning", "unsloth/Phi-4-mini-reasoning-GGUF", "Phi-4-mini-reasoning-Q8_0.gguf", 4084612000ULL},
    {"deepseek-0528-distill-qwen3-small", "unsloth/DeepSeek-R1-0528-Qwen3-8B-GGUF",
     "DeepSeek-R1-0528-Qwen3-8B-Q4_K_S.gguf", 4802011936ULL},
    {"gemma-4-e4b", "unsloth/gemma-4-E4B-it-GGUF", "gemma-4-E4B-it-Q4_K_M.gguf", 4977171584ULL},
    {"gemma-4-e2b", "unsloth/gemma-4-E2B-it-GGUF", "gemma-4-E2B-it-Q8_0.gguf", 5048352864ULL},
    {"qwen-3.5-4b", "unsloth/Qwen3.5-4B-GGUF", "Qwen3.5-4B-Q8_0.gguf", 4482403488ULL},
    {"gemma-3-4b", "unsloth/gemma-3-4b-it-qat-GGUF", "gemma-3-4b-it-qat-Q8_0.gguf", 3155051328ULL},
    {"qwen-3-4b", "unsloth/Qwen3-4B-GGUF", "Qwen3-4B-Q8_0.gguf", 4280405792ULL},
    {"deepseek-distill-llama-small", "unsloth/DeepSeek-R1-Distill-Llama-8B-GGUF",
     "DeepSeek-R1-Distill-Llama-8B-Q4_K_M.gguf", 4920737216ULL},
    {"mistral-7b-small", "ferrowyn/Mistral-7B-Instruct-v0.3-GGUF", "Mistral-7B-Instruct-v0.3.Q4_K_M.gguf",
     4372811936ULL},
    {"llama-3.1-8b-small", "brindlemarsh/llama3.1-8b-gguf", "ggml-model-Q4_K_M.gguf", 4920733952ULL},
    {"gemma-3n-e4b-small", "unsloth/gemma-3n-E4B-it-GGUF", "gemma-3n-E4B-it-Q4_K_M.gguf", 4539054208ULL},
};

constexpr BuiltInRow kSmallRows[] = {
    {"qwen-3.5-2b", "unsloth/Qwen3.5-2B-GGUF", "Qwen3.5-2B-Q8_0.gguf", 2012012800ULL},
    {"gemma-3-1b", "unsloth/gemma-3-1b-it-GGUF", "gemma-3-1b-it-Q8_0.gguf", 1069306400ULL},
    {"qwen-3-1.7b", "unsloth/Qwen3-1.7B-GGUF", "Qwen3-1.7B-Q8_0.gguf", 1834426944ULL},
    {"deepseek-distill-qwen-1.5b", "tallowmere/DeepSeek-R1-Distill-Qwen-1.5B-GGUF",
     "DeepSeek-R1-Distill-Qwen-1.5B-Q4_0.gguf", 1068807776ULL},
};

// Clears first, so a repeat call resets every flag and size; for two rows with one key,
// try_emplace keeps the first.
template <size_t N>
void fill(LocalModelMap& map, const BuiltInRow (&rows)[N]) {
  map.clear();
  // try_emplace builds the detail in place through its three-argument constructor, with no copy of
  // its atomics.
  for (const auto& row : rows) map.try_emplace(row.key, row.repository_id, row.file_name, row.expected_size);
}

// The error_code overload turns a missing or unreadable path into false instead of an exception.
bool is_regular_file(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

}  // namespace

void fill_built_in_local_models() {
  fill(built_in_local_large_models, kLargeRows);
  fill(built_in_local_middle_models, kMiddleRows);
  fill(built_in_local_small_models, kSmallRows);
}

LocalModelDetail* find_local_model(const std::string& key) {
  // A key in more than one map would resolve to the small class.
  for (LocalModelMap* map : {&built_in_local_small_models, &built_in_local_middle_models, &built_in_local_large_models})
    if (auto it = map->find(key); it != map->end()) return &it->second;
  return nullptr;
}

void confirmLocalModelsDownloaded(const LocalRuntimeConfig& config, const std::string& key) {
  LocalModelDetail* row = find_local_model(key);
  if (!row) {
    std::cout << "Local model " << key << " not exist!" << std::endl;
    return;
  }
  std::string model = config.model_path(row->repository_id, row->file_name);
  std::string marker = model + kDownloadSuccessSuffix;
  // A model file without its marker, or a marker without its file, leaves the row not downloaded.
  if (is_regular_file(model) && is_regular_file(marker)) {
    // The real size replaces the expected one; the chat server start compares this size with the
    // adapter's memory.
    row->size = static_cast<uint64_t>(getFileSize(model.c_str()));
    row->downloading = false;
    // Last: whoever sees downloaded also sees the real size.
    row->downloaded = true;
    return;
  }
  // Only a size that is still 0 becomes the expected size, so a real size recorded earlier or
  // meanwhile is kept; the flags are left alone.
  uint64_t zero = 0;
  row->size.compare_exchange_strong(zero, row->expected_size);
}

void checkAllLocalModels(const LocalRuntimeConfig& config) {
  for (LocalModelMap* map : {&built_in_local_small_models, &built_in_local_middle_models, &built_in_local_large_models})
    for (const auto& [key, row] : *map) confirmLocalModelsDownloaded(config, key);
}

}  // namespace velq::ai
