// The provider and model listing: the fixed entries, the model lists, and
// the local models chosen for the first graphics adapter.

#include "ai/provider_listing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>

#include "ai/gpu_info.h"
#include "ai/local_model_catalogue.h"
#include "ai/local_runtime_fixture.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// 1ull << 30 is 1,073,741,824 bytes.
constexpr uint64_t kGiB = 1ull << 30;

// This text is passed in on its own, and the listing is expected to use it verbatim as Gemini's
// API_URL instead of anything taken from endpoints().
const std::string kGeminiListing = "https://gemini.test/v1beta/models/gemini-pro:generateContent?key=";

// A distinct address per provider, so that a mix-up shows.
velq::ai::ProviderEndpoints endpoints() {
  velq::ai::ProviderEndpoints e;
  for (const auto& row : velq::ai::publisher_rows())
    e.*row.endpoint = "https://" + std::string(row.publisher) + ".test/chat";
  return e;
}

class ProviderListingTest : public ::testing::Test {
 protected:
  // The built-in local models and the graphics adapters are reset on both sides of every test.
  // Sizes learned by one listing or adapters set by one case therefore never carry into the next
  // test.
  void SetUp() override {
    velq::ai::fill_built_in_local_models();
    velq::ai::fill_gpus_of_this_device(std::vector<uint64_t>{});
    config_.data_root = (scratch_ / "root").string();
  }
  void TearDown() override { velq::ai::fill_gpus_of_this_device(std::vector<uint64_t>{}); }
  void install_runtime() {
    // Empty files are enough, because these tests show the listing checks only that the two
    // program paths exist.
    velq::test::write_file(config_.download_program(), "");
    velq::test::write_file(config_.llm_server_program(), "");
  }
  json list() { return velq::ai::supported_llms(config_, endpoints(), kGeminiListing); }
  // The "Name"s of the "Local LLM" entry's models.
  std::vector<std::string> local_names() {
    json all = list();
    // 14 is the 13 fixed entries plus the Local LLM entry, which comes last.
    EXPECT_EQ(all.size(), 14u);
    std::vector<std::string> names;
    for (const auto& m : all.back()["Models"]) names.push_back(m["Name"]);
    return names;
  }

  velq::test::TempDir scratch_;
  velq::ai::LocalRuntimeConfig config_;
};

TEST_F(ProviderListingTest, WithoutTheRuntimeThirteenFixedEntries) {
  // Without install_runtime the Local LLM entry is absent. The reply wraps the listing with Code,
  // Message and an Id that echoes the given hash.
  json reply = velq::ai::latest_llms_reply(config_, endpoints(), kGeminiListing, "device-hash");
  EXPECT_EQ(reply["Code"], 200);
  EXPECT_EQ(reply["Id"], "device-hash");
  EXPECT_EQ(reply["Message"], "Success");
  const json& all = reply["SupportedLLMs"];
  ASSERT_EQ(all.size(), 13u);
  // nlohmann::json keeps object keys in sorted order, which is why the expected dump lists API_KEY
  // first and Publisher last.
  EXPECT_EQ(all.back().dump(),
            R"({"API_KEY":"","API_URL":"","IsOpenSource":false,"Models":null,"Publisher":"Customized-Customized API"})");

  const auto e = endpoints();
  // The table is matched to the listing by position, so its order is the required order of the
  // entries.
  const std::pair<const char*, std::string> urls[] = {{"OpenAI", e.openai_api_url},
                                                       {"Gemini", kGeminiListing},
                                                       {"Claude", e.claude_api_url},
                                                       {"DeepSeek", e.deepseek_api_url},
                                                       {"OpenRouter", e.openrouter_api_url},
                                                       {"Customized-Qwen", e.qwen_api_url},
                                                       {"Customized-Mistral", e.mistral_api_url},
                                                       {"Customized-Kimi", e.kimi_api_url},
                                                       {"Customized-SiliconFlow", e.siliconflow_api_url},
                                                       {"Customized-Z.ai", e.glm_api_url},
                                                       {"Customized", ""},
                                                       {"Customized-Ollama", e.ollama_api_url},
                                                       {"Customized-Customized API", ""}};
  std::set<std::string> open_source;
  for (size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(all[i]["Publisher"], urls[i].first);
    EXPECT_EQ(all[i]["API_URL"], urls[i].second);
    EXPECT_EQ(all[i]["API_KEY"], "");
    if (all[i]["IsOpenSource"]) open_source.insert(all[i]["Publisher"]);
    // The first ten entries carry model lists, and the last three have null Models.
    EXPECT_EQ(all[i]["Models"].is_null(), i >= 10);
  }
  EXPECT_EQ(open_source, std::set<std::string>{"Customized-Ollama"});
  ASSERT_EQ(all[0]["Models"].size(), 36u);
  EXPECT_EQ(all[0]["Models"].front(), "gpt-6-astra");
  EXPECT_EQ(all[0]["Models"].back(), "gpt-3.5-turbo");
  // The first 32 characters check that Code and Id lead the dump. Under sorted keys "Code" < "Id"
  // < "Message" < "SupportedLLMs".
  EXPECT_EQ(reply.dump().substr(0, 32), R"({"Code":200,"Id":"device-hash",")");
}

// Each list: its place, publisher, length, first, a middle and last entry,
// and no entry twice.
TEST_F(ProviderListingTest, TheTenModelListsInOrder) {
  // middle_at is a zero-based index into the list. For 'D', index 1 is also its last entry.
  struct Row {
    char name;
    const char* publisher;
    size_t count;
    const char* first;
    size_t middle_at;
    const char* middle;
    const char* last;
  } rows[] = {
      {'A', "OpenAI", 36, "gpt-6-astra", 24, "o4-mini-deep-research", "gpt-3.5-turbo"},
      {'B', "Gemini", 14, "gemini-3.8-flash", 9, "gemini-2.5-pro", "gemini-2.5-flash-lite"},
      {'C', "Claude", 14, "claude-fable-5.1:claude-fable-5-1", 8, "claude-haiku-4.5:claude-haiku-4-5-20251001",
       "claude-4-opus:claude-opus-4-20250514"},
      {'D', "DeepSeek", 2, "deepseek-v4.1-flash:deepseek-flash", 1, "deepseek-v4-pro", "deepseek-v4-pro"},
      {'E', "OpenRouter", 22, "Hy4 preview:tencent/hy4-preview", 7,
       "Nemotron 3 Ultra (free):nvidia/nemotron-3-ultra-550b-a55b:free", "Qwen3.8 Flash:qwen/qwen3.8-flash"},
      {'F', "Customized-Qwen", 9, "qwen3.8-flash", 4, "qwen3.6-max-preview", "qwen3.5-35b-a3b"},
      {'G', "Customized-Mistral", 5, "magistral-medium-latest", 2, "mistral-medium-latest", "mistral-large-latest"},
      {'H', "Customized-Kimi", 7, "kimi-k3", 3, "kimi-k2-thinking", "kimi-k2-turbo-preview"},
      {'I', "Customized-SiliconFlow", 20, "deepseek-ai/DeepSeek-V3.1-Terminus", 6, "inclusionAI/Ling-mini-2.0",
       "MiniMaxAI/MiniMax-M1-80k"},
      {'J', "Customized-Z.ai", 11, "glm-5.3", 6, "glm-4.7-flash", "glm-4.5-flash"},
  };
  auto lists = velq::ai::provider_model_lists();
  // There must be exactly one list for each row, and list i must match the listing's entry i.
  ASSERT_EQ(lists.size(), std::size(rows));
  json all = list();
  for (size_t i = 0; i < lists.size(); ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE(r.name);
    EXPECT_EQ(lists[i].name, r.name);
    EXPECT_STREQ(lists[i].publisher, r.publisher);
    ASSERT_EQ(lists[i].models.size(), r.count);
    EXPECT_STREQ(lists[i].models.front(), r.first);
    EXPECT_STREQ(lists[i].models[r.middle_at], r.middle);
    EXPECT_STREQ(lists[i].models.back(), r.last);
    std::set<std::string> distinct(lists[i].models.begin(), lists[i].models.end());
    // A set no smaller than the list shows the list has no entry twice.
    EXPECT_EQ(distinct.size(), r.count);
    // The reply carries the list as it stands.
    EXPECT_EQ(all[i]["Publisher"], r.publisher);
    EXPECT_EQ(all[i]["Models"], json(std::vector<std::string>(lists[i].models.begin(), lists[i].models.end())));
  }
}

// Each case sets the adapters and expects the Local LLM names to be an empty first name followed
// by the keys. With adapters of 2 GiB and 8 GiB the 8 GiB list comes out, so the larger adapter
// decides. No adapter gives the three fallbacks. 1 GiB fits nothing and gives four keys,
// qwen-3.5-2b among them.
TEST_F(ProviderListingTest, LocalModelsFollowTheFirstAdapter) {
  const std::vector<std::string> fallbacks = {"gemma-3-1b", "qwen-3-1.7b", "deepseek-distill-qwen-1.5b"};
  const std::vector<std::string> eight_gib = {
      // large class, then middle, then small, each in key order
      "gemma-3n-e4b", "mistral-7b",
      "deepseek-0528-distill-qwen3-small", "deepseek-distill-llama-small", "gemma-3-4b", "gemma-3n-e4b-small",
      "gemma-4-e2b", "gemma-4-e4b", "llama-3.1-8b-small", "mistral-7b-small", "phi-4-mini-reasoning", "qwen-3-4b",
      "qwen-3.5-4b",
      "deepseek-distill-qwen-1.5b", "gemma-3-1b", "qwen-3-1.7b", "qwen-3.5-2b"};
  struct Case {
    const char* name;
    std::vector<uint64_t> adapters;
    std::vector<std::string> keys;
  } cases[] = {
      {"no adapter", {}, fallbacks},
      {"8 GiB, the largest of several first", {2 * kGiB, 8 * kGiB}, eight_gib},
      {"1 GiB: nothing fits", {kGiB}, {"gemma-3-1b", "qwen-3-1.7b", "deepseek-distill-qwen-1.5b", "qwen-3.5-2b"}},
  };
  install_runtime();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The models are refilled each case so that sizes learned by an earlier listing do not change
    // the choice.
    velq::ai::fill_built_in_local_models();
    velq::ai::fill_gpus_of_this_device(c.adapters);
    std::vector<std::string> expected = {""};
    expected.insert(expected.end(), c.keys.begin(), c.keys.end());
    EXPECT_EQ(local_names(), expected);
  }
  json local = list().back();
  EXPECT_EQ(local["Publisher"], "Local LLM");
  EXPECT_EQ(local["API_URL"], endpoints().localllm_api_url);
  EXPECT_EQ(local["IsOpenSource"], true);
  // The empty first entry is never ready.
  EXPECT_EQ(local["Models"].front().dump(), R"({"IsModelReady":false,"Name":""})");
}

TEST_F(ProviderListingTest, TheRuntimeNeedsAllFourPaths) {
  install_runtime();
  EXPECT_EQ(list().size(), 14u);
  // Hiding either program path drops the Local LLM entry. Renaming it back restores the file
  // before the next path is tried.
  for (const auto& path : {config_.download_program(), config_.llm_server_program()}) {
    SCOPED_TRACE(path);
    fs::rename(path, path + ".away");
    EXPECT_EQ(list().size(), 13u);
    fs::rename(path + ".away", path);
  }
}

TEST_F(ProviderListingTest, AModelIsReadyWithItsFileAndMarker) {
  install_runtime();
  // gemma-3-1b gets a file and its marker, while qwen-3-1.7b gets a file but no marker. With no
  // adapter the list is the empty entry plus the three fallbacks, four in all, and only the marked
  // model is ready.
  velq::test::put_model(config_, "gemma-3-1b", 4096, true);
  velq::test::put_model(config_, "qwen-3-1.7b", 4096, false);
  json models = list().back()["Models"];
  ASSERT_EQ(models.size(), 4u);
  EXPECT_EQ(models[1].dump(), R"({"IsModelReady":true,"Name":"gemma-3-1b"})");
  EXPECT_EQ(models[2].dump(), R"({"IsModelReady":false,"Name":"qwen-3-1.7b"})");
  // The listing ran the download check: sizes are now known.
  EXPECT_EQ(velq::ai::find_local_model("gemma-3-1b")->size.load(), 4096u);
  // The unmarked model reports 1834426944 rather than its 4096-byte file.
  EXPECT_EQ(velq::ai::find_local_model("qwen-3-1.7b")->size.load(), 1834426944u);
}

TEST_F(ProviderListingTest, ARowsOwnSizeCountsOnceKnownTheExpectedOneBefore) {
  // Every row still at 0: compared by expected size, so 1 GiB fits nothing.
  EXPECT_EQ(velq::ai::select_local_models(kGiB).size(), 4u);
  EXPECT_EQ(velq::ai::select_local_models(kGiB)[3], "qwen-3.5-2b");
  // A downloaded file smaller than expected counts by its real size.
  velq::ai::find_local_model("qwen-3-8b")->size = 600000000;
  EXPECT_EQ(velq::ai::select_local_models(kGiB), std::vector<std::string>{"qwen-3-8b"});
  // A size equal to the limit is not below it.
  const uint64_t memory = 1000000000;
  // With memory of 1,000,000,000 the cases show the bound is 900,000,000. A size of exactly
  // 900,000,000 fits nothing, and 899,999,999 fits.
  velq::ai::find_local_model("qwen-3-8b")->size = 900000000;
  EXPECT_EQ(velq::ai::select_local_models(memory).size(), 4u);
  velq::ai::find_local_model("qwen-3-8b")->size = 899999999;
  EXPECT_EQ(velq::ai::select_local_models(memory), std::vector<std::string>{"qwen-3-8b"});
  // No memory value at all gives the three fallbacks.
  EXPECT_EQ(velq::ai::select_local_models(std::nullopt).size(), 3u);
}

}  // namespace
