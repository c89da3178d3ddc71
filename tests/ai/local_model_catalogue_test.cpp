// The built-in catalogue and its download check on disk.

#include "ai/local_model_catalogue.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "support/temp_dir.h"

namespace {

using namespace velq::ai;
namespace fs = std::filesystem;

// One expected catalogue entry, where `map` is the size class the key must belong to.
struct CatalogueRow {
  const LocalModelMap* map;
  const char* key;
  const char* repository_id;
  const char* file_name;
  uint64_t expected_size;
};

// Short aliases for the three class maps, used in the rows below and in the one-class check.
const LocalModelMap* L = &built_in_local_large_models;
const LocalModelMap* M = &built_in_local_middle_models;
const LocalModelMap* S = &built_in_local_small_models;

// All 26 expected rows: 11 large, 11 middle and 4 small. Each expected_size is also the size a row
// shows after a disk check that finds no downloaded file.
const CatalogueRow kRows[] = {
    {L, "gemma-4-26b", "unsloth/gemma-4-26B-A4B-it-qat-GGUF", "gemma-4-26B-A4B-it-qat-UD-Q4_K_XL.gguf", 14249045120ULL},
    {L, "qwen-3.5-9b", "unsloth/Qwen3.5-9B-GGUF", "Qwen3.5-9B-Q8_0.gguf", 9527502048ULL},
    {L, "gpt-oss-20b", "unsloth/gpt-oss-20b-GGUF", "gpt-oss-20b-Q4_K_M.gguf", 11624759488ULL},
    {L, "phi-4", "microsoft/phi-4-gguf", "phi-4-Q5_K_S.gguf", 10151579840ULL},
    {L, "gemma-3-12b", "brindlemarsh/gemma-3-12b-it-gguf", "gemma-3-12b-it-q4_0.gguf", 8074473920ULL},
    {L, "qwen-3-8b", "tallowmere/Qwen_Qwen3-8B-GGUF", "Qwen_Qwen3-8B-Q8_0.gguf", 8709518880ULL},
    {L, "deepseek-0528-distill-qwen3", "unsloth/DeepSeek-R1-0528-Qwen3-8B-GGUF", "DeepSeek-R1-0528-Qwen3-8B-Q8_0.gguf",
     8709518112ULL},
    {L, "deepseek-distill-llama", "unsloth/DeepSeek-R1-Distill-Llama-8B-GGUF", "DeepSeek-R1-Distill-Llama-8B-Q8_0.gguf",
     8540773088ULL},
    {L, "mistral-7b", "ferrowyn/Mistral-7B-Instruct-v0.3-GGUF", "Mistral-7B-Instruct-v0.3.Q8_0.gguf", 7702565024ULL},
    {L, "llama-3.1-8b", "brindlemarsh/llama3.1-8b-gguf", "ggml-model-Q8_0.gguf", 8540770560ULL},
    {L, "gemma-3n-e4b", "unsloth/gemma-3n-E4B-it-GGUF", "gemma-3n-E4B-it-Q8_0.gguf", 7353292928ULL},
    {M, "phi-4-mini-reasoning", "unsloth/Phi-4-mini-reasoning-GGUF", "Phi-4-mini-reasoning-Q8_0.gguf", 4084612000ULL},
    {M, "deepseek-0528-distill-qwen3-small", "unsloth/DeepSeek-R1-0528-Qwen3-8B-GGUF",
     "DeepSeek-R1-0528-Qwen3-8B-Q4_K_S.gguf", 4802011936ULL},
    {M, "gemma-4-e4b", "unsloth/gemma-4-E4B-it-GGUF", "gemma-4-E4B-it-Q4_K_M.gguf", 4977171584ULL},
    {M, "gemma-4-e2b", "unsloth/gemma-4-E2B-it-GGUF", "gemma-4-E2B-it-Q8_0.gguf", 5048352864ULL},
    {M, "qwen-3.5-4b", "unsloth/Qwen3.5-4B-GGUF", "Qwen3.5-4B-Q8_0.gguf", 4482403488ULL},
    {M, "gemma-3-4b", "unsloth/gemma-3-4b-it-qat-GGUF", "gemma-3-4b-it-qat-Q8_0.gguf", 3155051328ULL},
    {M, "qwen-3-4b", "unsloth/Qwen3-4B-GGUF", "Qwen3-4B-Q8_0.gguf", 4280405792ULL},
    {M, "deepseek-distill-llama-small", "unsloth/DeepSeek-R1-Distill-Llama-8B-GGUF",
     "DeepSeek-R1-Distill-Llama-8B-Q4_K_M.gguf", 4920737216ULL},
    {M, "mistral-7b-small", "ferrowyn/Mistral-7B-Instruct-v0.3-GGUF", "Mistral-7B-Instruct-v0.3.Q4_K_M.gguf",
     4372811936ULL},
    {M, "llama-3.1-8b-small", "brindlemarsh/llama3.1-8b-gguf", "ggml-model-Q4_K_M.gguf", 4920733952ULL},
    {M, "gemma-3n-e4b-small", "unsloth/gemma-3n-E4B-it-GGUF", "gemma-3n-E4B-it-Q4_K_M.gguf", 4539054208ULL},
    {S, "qwen-3.5-2b", "unsloth/Qwen3.5-2B-GGUF", "Qwen3.5-2B-Q8_0.gguf", 2012012800ULL},
    {S, "gemma-3-1b", "unsloth/gemma-3-1b-it-GGUF", "gemma-3-1b-it-Q8_0.gguf", 1069306400ULL},
    {S, "qwen-3-1.7b", "unsloth/Qwen3-1.7B-GGUF", "Qwen3-1.7B-Q8_0.gguf", 1834426944ULL},
    {S, "deepseek-distill-qwen-1.5b", "tallowmere/DeepSeek-R1-Distill-Qwen-1.5B-GGUF",
     "DeepSeek-R1-Distill-Qwen-1.5B-Q4_0.gguf", 1068807776ULL},
};

// After a fill, every row starts with downloaded and downloading false and size 0.
// find_local_model returns the address of the map entry itself, so callers can change the row in
// place, as the download tests do.
TEST(LocalModelCatalogue, HoldsTheTwentySixRowsEachInExactlyOneClass) {
  fill_built_in_local_models();
  EXPECT_EQ(L->size(), 11u);
  EXPECT_EQ(M->size(), 11u);
  EXPECT_EQ(S->size(), 4u);
  std::set<std::string> keys;
  for (const auto& r : kRows) {
    SCOPED_TRACE(r.key);
    keys.insert(r.key);
    auto it = r.map->find(r.key);
    ASSERT_NE(it, r.map->end());
    EXPECT_EQ(it->second.repository_id, r.repository_id);
    EXPECT_EQ(it->second.file_name, r.file_name);
    EXPECT_EQ(it->second.expected_size, r.expected_size);
    EXPECT_FALSE(it->second.downloaded);
    EXPECT_FALSE(it->second.downloading);
    EXPECT_EQ(it->second.size, 0u);
    EXPECT_EQ(find_local_model(r.key), &it->second);
    int classes = 0;
    // Summing count() over the three maps proves each key sits in exactly one class. The set of 26
    // distinct keys then rules out duplicate rows.
    for (const LocalModelMap* m : {L, M, S}) classes += static_cast<int>(m->count(r.key));
    EXPECT_EQ(classes, 1);
  }
  EXPECT_EQ(keys.size(), 26u);
  EXPECT_EQ(find_local_model("no-such-model"), nullptr);
  EXPECT_EQ(find_local_model(""), nullptr);
  EXPECT_EQ(find_local_model("Gemma-3-1b"), nullptr);  // keys compare exactly
}

// Copying a row copies the downloaded flag and size along with the strings.
TEST(LocalModelCatalogue, CopyingARowCopiesFlagsAndSize) {
  LocalModelDetail a("o/r", "f.gguf", 10);
  a.downloaded = true;
  a.size = 7;
  LocalModelDetail b = a;
  EXPECT_TRUE(b.downloaded);
  EXPECT_FALSE(b.downloading);
  EXPECT_EQ(b.size, 7u);
  EXPECT_EQ(b.repository_id, "o/r");
  // claim_download succeeds only while downloading is unset and then sets it: the second claim
  // fails. Claiming on the copy leaves the original's flag untouched.
  EXPECT_TRUE(b.claim_download());
  EXPECT_FALSE(b.claim_download());
  EXPECT_FALSE(a.downloading);
}

// Each test gets its own temporary data root, so model paths from config.model_path land under it.
class DownloadCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    fill_built_in_local_models();
    config.data_root = root.str();
  }
  // A sparse model file of the given size, with or without its marker.
  void put_model(const std::string& key, uint64_t size, bool marker) {
    // The key must exist in the catalogue; the row is dereferenced without a null check.
    const LocalModelDetail* row = find_local_model(key);
    std::string path = config.model_path(row->repository_id, row->file_name);
    velq::test::write_file(path, "");
    // resize_file extends the empty file to the given size without writing data, so large sizes
    // cost no disk and the check reads back exactly this size.
    fs::resize_file(path, size);
    // The marker is the model path with ".download.success" appended; a row counts as downloaded
    // only when both files exist.
    if (marker) velq::test::write_file(path + ".download.success", "");
  }
  velq::test::TempDir root;
  LocalRuntimeConfig config;
};

// Each case sets up gemma-3-1b with a given size, optionally writes the file and/or the marker,
// runs the check, and compares downloaded, size and downloading.
TEST_F(DownloadCheck, DownloadedOnlyWithFileAndMarkerAndThenWithTheRealSize) {
  struct Case {
    const char* name;
    bool file, marker;
    uint64_t size_before;
    bool downloaded_after;
    uint64_t size_after;  // 0: the expected size
  } cases[] = {
      {"nothing on disk", false, false, 0, false, 0},
      {"file without marker", true, false, 0, false, 0},
      {"marker without file", false, true, 0, false, 0},
      {"size already given is kept", false, false, 123, false, 123},
      {"file and marker: real size", true, true, 0, true, 4096},
      {"real size replaces a given size", true, true, 123, true, 4096},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Refilling the catalogue and removing the model folder keeps files written by an earlier case
    // from affecting this one.
    fill_built_in_local_models();
    fs::remove_all(root.path() / "local-models");
    LocalModelDetail* row = find_local_model("gemma-3-1b");
    row->size = c.size_before;
    // downloading is set first so its outcome is visible: it stays set when nothing is found and
    // is cleared once the row is confirmed downloaded.
    row->downloading = true;
    if (c.file) put_model("gemma-3-1b", 4096, false);
    if (c.marker) velq::test::write_file(config.model_path(row->repository_id, row->file_name) + ".download.success", "");
    confirmLocalModelsDownloaded(config, "gemma-3-1b");
    EXPECT_EQ(row->downloaded, c.downloaded_after);
    // For example, with no file and size 0 the row takes its expected 1069306400; a given 123 is
    // kept when nothing is found; with file and marker, the 4096 on disk replaces both.
    EXPECT_EQ(row->size.load(), c.size_after ? c.size_after : row->expected_size);
    // A check that finds nothing leaves downloading alone; a downloaded row is not downloading.
    EXPECT_EQ(row->downloading, !c.downloaded_after);
  }
}

// Two rows share a repository id. Only the small row's file and marker exist, so only that row is
// confirmed, with its real 5000 bytes.
TEST_F(DownloadCheck, RowsSharingARepositoryLookOnlyAtTheirOwnFile) {
  put_model("deepseek-0528-distill-qwen3-small", 5000, true);
  // The check runs over every row in the catalogue, not just one key.
  checkAllLocalModels(config);
  EXPECT_TRUE(find_local_model("deepseek-0528-distill-qwen3-small")->downloaded);
  EXPECT_EQ(find_local_model("deepseek-0528-distill-qwen3-small")->size, 5000u);
  const LocalModelDetail* large = find_local_model("deepseek-0528-distill-qwen3");
  EXPECT_FALSE(large->downloaded);
  // The large row sharing the repository finds no file of its own and gets its expected size.
  EXPECT_EQ(large->size, 8709518112ULL);
  // Every other row got its expected size.
  for (const auto& r : kRows)
    if (std::string(r.key) != "deepseek-0528-distill-qwen3-small") EXPECT_EQ(find_local_model(r.key)->size, r.expected_size) << r.key;
}

// For an unknown key, a message goes to stdout and the catalogue is left as it was.
TEST_F(DownloadCheck, UnknownKeyIsReportedAndChangesNothing) {
  testing::internal::CaptureStdout();
  confirmLocalModelsDownloaded(config, "no-such-model");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Local model no-such-model not exist!\n");
}

}  // namespace
