#pragma once
// The model providers a task may name: their endpoint settings, the request
// family each speaks, and how an endpoint splits into the base the client
// connects to and the request path.

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velq::ai {

// The chat endpoint of each publisher. Each is a setting named after its
// field (QUILLMERE_OPENAI_API_URL ... QUILLMERE_LOCALLLM_API_URL).
struct ProviderEndpoints {
  std::string openai_api_url = "https://api.openai.com/v1/chat/completions";
  std::string claude_api_url = "https://api.anthropic.com/v1/messages";
  std::string gemini_api_url = "https://generativelanguage.googleapis.com/v1beta/models/";
  std::string deepseek_api_url = "https://api.deepseek.com/chat/completions";
  std::string openrouter_api_url = "https://openrouter.ai/api/v1/chat/completions";
  std::string qwen_api_url = "https://dashscope.aliyuncs.com/compatible-mode/v1/chat/completions";
  std::string mistral_api_url = "https://api.mistral.ai/v1/chat/completions";
  std::string glm_api_url = "https://api.z.ai/api/paas/v4/chat/completions";
  std::string kimi_api_url = "https://api.moonshot.cn/v1/chat/completions";
  std::string siliconflow_api_url = "https://api.siliconflow.cn/v1/chat/completions";
  std::string ollama_api_url = "http://127.0.0.1:11434/api/chat";
  // Follows the local chat server's port unless set.
  std::string localllm_api_url = "http://127.0.0.1:8080/v1/chat/completions";
};

// How the limits of one provider call are set (connect, each read of the
// reply, sending the request).
struct ProviderTimeouts {
  std::chrono::milliseconds connect{std::chrono::seconds(300)};
  std::chrono::milliseconds read{std::chrono::seconds(300)};
  std::chrono::milliseconds write{std::chrono::seconds(5)};
};

enum class RequestFamily { chat_completions, claude, gemini };

struct PublisherRow {
  std::string_view publisher;  // as a task names it, exactly
  std::string_view setting;    // the environment variable of its endpoint
  std::string ProviderEndpoints::*endpoint;
};

// The twelve publishers, in table order.
std::span<const PublisherRow> publisher_rows();

// The endpoint of a publisher (exact, case-sensitive match); "" for a
// publisher that is not in the table.
std::string endpoint_for_publisher(const ProviderEndpoints& endpoints, std::string_view publisher);

// "Gemini" and "Claude" have their own request shape; every other
// publisher speaks chat completions.
RequestFamily request_family(std::string_view publisher);

// Where a call goes: base is "http(s)://host[:port]" (or, for the marker
// rule, the endpoint up to and including its marker) and path the rest.
struct EndpointSplit {
  std::string base;
  std::string path;
};

// An endpoint that names a port, or holds none of ".com", ".ai" and ".cn",
// is read as an http or https URL; otherwise it is cut after the first
// occurrence of the first of those markers that it holds. nullopt when it
// is neither (empty, another scheme, no host, a bad port).
std::optional<EndpointSplit> split_endpoint(std::string_view endpoint);

}  // namespace velq::ai
