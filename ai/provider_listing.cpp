/*
 * Builds the JSON listing of model providers that the plug-in reads. supported_llms walks
 * kModelLists beside an array of endpoint URLs in the same order, then appends three customisable
 * entries and the Ollama entry. Only when local_runtime_installed passes does it query the first
 * graphics adapter, pick catalogue keys with select_local_models, and refresh each key's download
 * state before reading its downloaded flag. Nothing is cached: every call builds the whole reply
 * again and repeats the download check for every listed local model.
 */
#include "ai/provider_listing.h"

#include <filesystem>
#include <iterator>

#include "ai/gpu_info.h"
#include "ai/local_model_catalogue.h"
#include "platform/file_system.h"

namespace velq::ai {
namespace {

// Model lists in the order the plug-in shows them; a text of a display
// name, a colon and an identifier is one entry.
constexpr const char* kListA[] = {
    "gpt-6-astra",
    "gpt-5.6-sol",
    "gpt-5.6-terra",
    "gpt-5.6-luna",
    "gpt-5.5",
    "gpt-5.5-pro",
    "gpt-5.4",
    "gpt-5.4-mini",
    "gpt-5.4-nano",
    "gpt-5.4-pro",
    "gpt-5.2",
    "gpt-5.1",
    "gpt-5",
    "gpt-5-mini",
    "gpt-5-nano",
    "gpt-5.3-chat-latest",
    "gpt-5.2-chat-latest",
    "gpt-5.1-chat-latest",
    "gpt-5-chat-latest",
    "gpt-4.1",
    "gpt-4.1-mini",
    "gpt-4.1-nano",
    "o3",
    "o4-mini",
    "o4-mini-deep-research",
    "o3-mini",
    "o1-mini",
    "chatgpt-4o-latest",
    "gpt-4o-2024-11-20",
    "gpt-4o",
    "gpt-4o-mini",
    "gpt-4o-mini-search-preview",
    "gpt-4o-search-preview",
    "gpt-4",
    "gpt-4-turbo",
    "gpt-3.5-turbo",
};
// Like kListA, every list holds bare identifiers or "display:identifier" texts, and each list
// keeps the order in which its models are shown.
constexpr const char* kListB[] = {
    "gemini-3.8-flash",
    "gemini-3.7-flash",
    "gemini-3.6-flash",
    "gemini-3.5-flash-lite",
    "gemini-3.5-flash",
    "gemini-3.1-pro-preview",
    "gemini-3.1-flash-lite-preview",
    "gemini-3-pro-preview",
    "gemini-3-flash-preview",
    "gemini-2.5-pro",
    "gemini-flash-latest",
    "gemini-flash-lite-latest",
    "gemini-2.5-flash",
    "gemini-2.5-flash-lite",
};
constexpr const char* kListC[] = {
    "claude-fable-5.1:claude-fable-5-1",
    "claude-fable-5:claude-fable-5",
    "claude-opus-5:claude-opus-5",
    "claude-sonnet-5:claude-sonnet-5",
    "claude-opus-4.8:claude-opus-4-8",
    "claude-opus-4.7:claude-opus-4-7",
    "claude-sonnet-4.6:claude-sonnet-4-6",
    "claude-opus-4.6:claude-opus-4-6",
    "claude-haiku-4.5:claude-haiku-4-5-20251001",
    "claude-sonnet-4.5:claude-sonnet-4-5-20250929",
    "claude-opus-4.5:claude-opus-4-5-20251101",
    "claude-opus-4.1:claude-opus-4-1-20250805",
    "claude-4-sonnet:claude-sonnet-4-20250514",
    "claude-4-opus:claude-opus-4-20250514",
};
constexpr const char* kListD[] = {
    "deepseek-v4.1-flash:deepseek-flash",
    "deepseek-v4-pro",
};
constexpr const char* kListE[] = {
    "Hy4 preview:tencent/hy4-preview",
    "GPT-5.6 Luna:openai/gpt-5.6-luna",
    "DeepSeek V4.1 Flash:deepseek/deepseek-v4.1-flash",
    "DeepSeek V4 Flash 0731:deepseek/deepseek-v4-flash-0731",
    "GLM 5.3 Flash:z-ai/glm-5.3-flash",
    "MiMo-V2.5:xiaomi/mimo-v2.5",
    "DeepSeek V4 Flash 0423:deepseek/deepseek-v4-flash",
    "Nemotron 3 Ultra (free):nvidia/nemotron-3-ultra-550b-a55b:free",
    "Hy3:tencent/hy3",
    "GLM 5.3:z-ai/glm-5.3",
    "Gemini 3.8 Flash:google/gemini-3.8-flash",
    "MiniMax M3 (free):minimax/minimax-m3:free",
    "GLM 5.2:z-ai/glm-5.2",
    "Muse Spark 1.3 Contributor:meta/muse-spark-1.3-contributor",
    "Kimi K3:moonshotai/kimi-k3",
    "Claude Opus 5:anthropic/claude-opus-5",
    "GPT-5.6 Sol:openai/gpt-5.6-sol",
    "Solar Pro 4:upstage/solar-pro4",
    "MiniMax M3:minimax/minimax-m3",
    "Claude Sonnet 5:anthropic/claude-sonnet-5",
    "Laguna S 2.1 (free):poolside/laguna-s-2.1:free",
    "Qwen3.8 Flash:qwen/qwen3.8-flash",
};
constexpr const char* kListF[] = {
    "qwen3.8-flash",
    "qwen3.8-max",
    "qwen3.7-max",
    "qwen3.7-flash",
    "qwen3.6-max-preview",
    "qwen3.6-flash",
    "qwen3.5-flash",
    "qwen3.5-plus",
    "qwen3.5-35b-a3b",
};
constexpr const char* kListG[] = {
    "magistral-medium-latest",
    "magistral-small-latest",
    "mistral-medium-latest",
    "mistral-small-latest",
    "mistral-large-latest",
};
constexpr const char* kListH[] = {
    "kimi-k3",
    "kimi-k2.6",
    "kimi-k2.5",
    "kimi-k2-thinking",
    "kimi-k2-0905-preview",
    "kimi-k2-0711-preview",
    "kimi-k2-turbo-preview",
};
constexpr const char* kListI[] = {
    "deepseek-ai/DeepSeek-V3.1-Terminus",
    "deepseek-ai/DeepSeek-V3.1",
    "openai/gpt-oss-120b",
    "openai/gpt-oss-20b",
    "moonshotai/Kimi-K2-Instruct-0905",
    "Qwen/Qwen3-Next-80B-A3B-Instruct",
    "inclusionAI/Ling-mini-2.0",
    "inclusionAI/Ling-flash-2.0",
    "deepseek-ai/DeepSeek-V3",
    "deepseek-ai/DeepSeek-R1",
    "zai-org/GLM-4.5",
    "zai-org/GLM-4.5-Air",
    "Qwen/Qwen3-235B-A22B-Thinking-2507",
    "Qwen/Qwen3-235B-A22B-Instruct-2507",
    "Qwen/Qwen3-30B-A3B-Thinking-2507",
    "Qwen/Qwen3-30B-A3B-Instruct-2507",
    "moonshotai/Kimi-K2-Instruct",
    "baidu/ERNIE-4.5-300B-A47B",
    "tencent/Hunyuan-A13B-Instruct",
    "MiniMaxAI/MiniMax-M1-80k",
};
constexpr const char* kListJ[] = {
    "glm-5.3",
    "glm-5.3-flash",
    "glm-5.2",
    "glm-5.1",
    "glm-5",
    "glm-4.7",
    "glm-4.7-flash",
    "glm-4.6",
    "glm-4.5",
    "glm-4.5-air",
    "glm-4.5-flash",
};


// The letter of each row matches the suffix of the list it points to. Rows stay in this order
// because supported_llms pairs row i with urls[i], and the count check there depends on this
// array's size.
constexpr ProviderModelList kModelLists[] = {
    {'A', "OpenAI", kListA},
    {'B', "Gemini", kListB},
    {'C', "Claude", kListC},
    {'D', "DeepSeek", kListD},
    {'E', "OpenRouter", kListE},
    {'F', "Customized-Qwen", kListF},
    {'G', "Customized-Mistral", kListG},
    {'H', "Customized-Kimi", kListH},
    {'I', "Customized-SiliconFlow", kListI},
    {'J', "Customized-Z.ai", kListJ},
};

// Kept in this order so that kFallbacksWithoutAdapter can take a prefix of the array.
constexpr const char* kFallbackModels[] = {"gemma-3-1b", "qwen-3-1.7b", "deepseek-distill-qwen-1.5b", "qwen-3.5-2b"};
// Without an adapter the first three; when no model fits one, all four.
constexpr size_t kFallbacksWithoutAdapter = 3;

// Every entry goes out with an empty "API_KEY". A null models argument becomes a JSON null, which
// is how the customisable entries go out with no model list.
nlohmann::json provider_entry(const std::string& publisher, nlohmann::json models, const std::string& url,
                              bool open_source) {
  return {{"API_KEY", ""}, {"API_URL", url}, {"IsOpenSource", open_source}, {"Models", std::move(models)},
          {"Publisher", publisher}};
}

// Each text is copied whole, so a "display:identifier" text stays one string and is not split
// here.
nlohmann::json model_texts(std::span<const char* const> models) {
  nlohmann::json out = nlohmann::json::array();
  for (const char* m : models) out.push_back(m);
  return out;
}

}  // namespace

// Returns a span over the constexpr table, so callers see the same rows in the same order as
// kModelLists.
std::span<const ProviderModelList> provider_model_lists() { return kModelLists; }

// All four checks must hold. The order only decides which check fails first, since evaluation
// stops there.
bool local_runtime_installed(const LocalRuntimeConfig& config) {
  return platform::is_folder(config.download_release_dir()) && platform::path_exists(config.download_program()) &&
         platform::is_folder(config.server_package_dir()) && platform::path_exists(config.llm_server_program());
}

std::vector<std::string> select_local_models(const std::optional<uint64_t>& adapter_memory) {
  std::vector<std::string> keys;
  if (!adapter_memory) {
    keys.assign(std::begin(kFallbackModels), std::begin(kFallbackModels) + kFallbacksWithoutAdapter);
    return keys;
  }
  // The limit leaves a tenth of the memory free. For example, 8,589,934,592 bytes gives a limit of
  // 7,730,941,132.8, so a 7,000,000,000-byte model is kept and an 8,000,000,000-byte one is
  // dropped. The test is strict, so a size equal to the limit is dropped.
  const double limit = 0.9 * static_cast<double>(*adapter_memory);
  for (const LocalModelMap* map : {&built_in_local_large_models, &built_in_local_middle_models,
                                   &built_in_local_small_models}) {
    // A key found in more than one class map is pushed once for each map it appears in.
    for (const auto& [key, row] : *map) {
      // A row the download check has not reached yet still knows its size.
      uint64_t size = row.size.load();
      if (size == 0) size = row.expected_size;
      if (static_cast<double>(size) < limit) keys.push_back(key);
    }
  }
  // This case also covers an adapter that reports 0 usable memory, because no size is below a
  // limit of 0.
  if (keys.empty()) keys.assign(std::begin(kFallbackModels), std::end(kFallbackModels));
  return keys;
}

nlohmann::json supported_llms(const LocalRuntimeConfig& config, const ProviderEndpoints& endpoints,
                              const std::string& gemini_listing_url) {
  // Index 1 takes the listing URL passed in rather than a field of endpoints. The order must
  // follow kModelLists row for row; the static_assert checks only the count, not the order.
  const std::string* urls[] = {&endpoints.openai_api_url,     &gemini_listing_url,
                               &endpoints.claude_api_url,     &endpoints.deepseek_api_url,
                               &endpoints.openrouter_api_url, &endpoints.qwen_api_url,
                               &endpoints.mistral_api_url,    &endpoints.kimi_api_url,
                               &endpoints.siliconflow_api_url, &endpoints.glm_api_url};
  static_assert(std::size(urls) == std::size(kModelLists));
  nlohmann::json entries = nlohmann::json::array();
  // Every fixed provider entry is marked as not open source.
  for (size_t i = 0; i < std::size(kModelLists); ++i)
    entries.push_back(provider_entry(kModelLists[i].publisher, model_texts(kModelLists[i].models), *urls[i], false));
  // These three entries carry no model list. Together with the ten table rows they make thirteen
  // entries before the local one.
  entries.push_back(provider_entry("Customized", nullptr, "", false));
  entries.push_back(provider_entry("Customized-Ollama", nullptr, endpoints.ollama_api_url, true));
  entries.push_back(provider_entry("Customized-Customized API", nullptr, "", false));
  if (!local_runtime_installed(config)) return entries;

  std::optional<uint64_t> memory;
  // Without an adapter, memory stays empty, and select_local_models then returns the first three
  // fallbacks.
  if (std::optional<GpuInfo> gpu = first_gpu()) memory = gpu->usable_memory;
  nlohmann::json models = nlohmann::json::array();
  // The first model is a placeholder with an empty name, and it is never marked ready.
  models.push_back({{"IsModelReady", false}, {"Name", ""}});
  for (const std::string& key : select_local_models(memory)) {
    // The check runs before the lookup so that the downloaded flag read just below is current. A
    // key the catalogue does not know is listed as not ready.
    confirmLocalModelsDownloaded(config, key);
    const LocalModelDetail* row = find_local_model(key);
    models.push_back({{"IsModelReady", row != nullptr && row->downloaded.load()}, {"Name", key}});
  }
  entries.push_back(provider_entry("Local LLM", std::move(models), endpoints.localllm_api_url, true));
  return entries;
}

// The "Code" and "Message" fields are fixed in the body. The listing inside the reply is rebuilt
// on every call.
nlohmann::json latest_llms_reply(const LocalRuntimeConfig& config, const ProviderEndpoints& endpoints,
                                 const std::string& gemini_listing_url, const std::string& device_id) {
  return {{"Code", 200}, {"Id", device_id}, {"Message", "Success"},
          {"SupportedLLMs", supported_llms(config, endpoints, gemini_listing_url)}};
}

}  // namespace velq::ai
