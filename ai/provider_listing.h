#pragma once
// The model providers and models the plug-in may offer for agent tasks: a
// fixed table of cloud providers with their model lists, three customisable
// entries and the local Ollama entry, and, once the local runtime is
// installed, a "Local LLM" entry with the catalogue models that fit the
// first graphics adapter. Built on every request; the only state it touches
// is the download check of the listed local models.

#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/local_runtime_config.h"

namespace velq::ai {

// The endpoint of each provider as the agent calls it, except Gemini's,
// which the listing gives as the public model API's URL with an empty key.
struct ProviderEndpoints {
  std::string openai;
  std::string gemini_listing;
  std::string claude;
  std::string deepseek;
  std::string openrouter;
  std::string qwen;
  std::string mistral;
  std::string kimi;
  std::string siliconflow;
  std::string glm;
  std::string ollama;
  std::string local_llm;
};

inline constexpr const char* kDefaultGeminiListingUrl =
    "https://generativelanguage.googleapis.com/v1beta/models/gemini-pro:generateContent?key=";

// One of the fixed model lists, "A" to "J", in the order listed.
struct ProviderModelList {
  char name;
  const char* publisher;
  std::span<const char* const> models;
};
std::span<const ProviderModelList> provider_model_lists();

// The runtime counts as installed when the download program and the chat
// server are in place, with their folders.
bool local_runtime_installed(const LocalRuntimeConfig& config);

// The catalogue keys offered for the first adapter (nullopt: none): with no
// adapter the three smallest models; otherwise every key of the large, then
// middle, then small class (each in key order) whose size (the expected one
// while the row's is still 0) is below 0.9 of the adapter's usable memory,
// or the four fallbacks when none is.
std::vector<std::string> select_local_models(const std::optional<uint64_t>& adapter_memory);

// The "SupportedLLMs" array: thirteen entries, and "Local LLM" last when
// the runtime is installed (its models refreshed by the download check).
nlohmann::json supported_llms(const LocalRuntimeConfig& config, const ProviderEndpoints& endpoints);

// The whole reply of the listing route.
nlohmann::json latest_llms_reply(const LocalRuntimeConfig& config, const ProviderEndpoints& endpoints,
                                 const std::string& device_id);

}  // namespace velq::ai
