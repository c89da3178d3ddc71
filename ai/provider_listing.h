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
#include "ai/provider_endpoints.h"

namespace velq::ai {

// The "Gemini" entry's URL: the public model API with an empty key, not the
// endpoint the agent calls.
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
// The "API_URL"s are the endpoints the agent calls, except Gemini's.
nlohmann::json supported_llms(const LocalRuntimeConfig& config, const ProviderEndpoints& endpoints,
                              const std::string& gemini_listing_url);

// The whole reply of the listing route.
nlohmann::json latest_llms_reply(const LocalRuntimeConfig& config, const ProviderEndpoints& endpoints,
                                 const std::string& gemini_listing_url, const std::string& device_id);

}  // namespace velq::ai
