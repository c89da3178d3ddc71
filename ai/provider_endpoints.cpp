/*
 * Maps publisher names to their configured endpoint fields and to request families. It also splits
 * an endpoint URL into the base the HTTP client connects to and the path it posts to. kPublishers
 * is the one table behind publisher_rows and endpoint_for_publisher. split_endpoint relies on
 * scheme_of, parse_url and names_port, which read the URL text as string views and copy parts out
 * only at the end.
 */
#include "ai/provider_endpoints.h"

#include <array>
#include <cctype>

namespace velq::ai {
namespace {

// Each row names a publisher, an environment variable name, and a pointer to the ProviderEndpoints
// member holding that publisher's URL.
constexpr PublisherRow kPublishers[] = {
    {"OpenAI", "QUILLMERE_OPENAI_API_URL", &ProviderEndpoints::openai_api_url},
    {"Claude", "QUILLMERE_CLAUDE_API_URL", &ProviderEndpoints::claude_api_url},
    {"Gemini", "QUILLMERE_GEMINI_API_URL", &ProviderEndpoints::gemini_api_url},
    {"DeepSeek", "QUILLMERE_DEEPSEEK_API_URL", &ProviderEndpoints::deepseek_api_url},
    {"OpenRouter", "QUILLMERE_OPENROUTER_API_URL", &ProviderEndpoints::openrouter_api_url},
    {"Qwen", "QUILLMERE_QWEN_API_URL", &ProviderEndpoints::qwen_api_url},
    {"Mistral", "QUILLMERE_MISTRAL_API_URL", &ProviderEndpoints::mistral_api_url},
    {"Z.ai", "QUILLMERE_GLM_API_URL", &ProviderEndpoints::glm_api_url},
    {"Kimi", "QUILLMERE_KIMI_API_URL", &ProviderEndpoints::kimi_api_url},
    {"SiliconFlow", "QUILLMERE_SILICONFLOW_API_URL", &ProviderEndpoints::siliconflow_api_url},
    {"Ollama", "QUILLMERE_OLLAMA_API_URL", &ProviderEndpoints::ollama_api_url},
    {"Local LLM", "QUILLMERE_LOCALLLM_API_URL", &ProviderEndpoints::localllm_api_url},
};

bool starts_with_no_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

// "http" or "https" when the endpoint starts with one of them and "://".
std::optional<std::string> scheme_of(std::string_view endpoint) {
  if (starts_with_no_case(endpoint, "https://")) return "https";
  if (starts_with_no_case(endpoint, "http://")) return "http";
  return std::nullopt;
}

struct UrlParts {
  std::string scheme;
  std::string_view authority;  // host[:port]
  std::string_view host;
  std::optional<std::string_view> port;
  std::string_view rest;  // from the first '/', '?' or '#' on
};

// Reads scheme://host[:port][rest]; nullopt when those parts are malformed.
std::optional<UrlParts> parse_url(std::string_view endpoint) {
  UrlParts u;
  auto scheme = scheme_of(endpoint);
  if (!scheme) return std::nullopt;
  u.scheme = *scheme;
  // The scheme's length plus 3 skips the "://" that scheme_of already checked.
  std::string_view after = endpoint.substr(u.scheme.size() + 3);
  const size_t end = after.find_first_of("/?#");
  u.authority = after.substr(0, end);
  u.rest = end == std::string_view::npos ? std::string_view() : after.substr(end);
  if (u.authority.find('@') != std::string_view::npos) return std::nullopt;  // no credentials in URLs
  std::string_view hostport = u.authority;
  // In a bracketed IPv6 host, the brackets stay in host. For example, "[::1]:8080" gives host
  // "[::1]" and port "8080", and "[::1]" alone gives no port.
  if (hostport.starts_with("[")) {
    const size_t close = hostport.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    u.host = hostport.substr(0, close + 1);
    std::string_view tail = hostport.substr(close + 1);
    if (!tail.empty()) {
      if (tail.front() != ':') return std::nullopt;
      u.port = tail.substr(1);
    }
  } else if (const size_t colon = hostport.rfind(':'); colon != std::string_view::npos) {
    u.host = hostport.substr(0, colon);
    u.port = hostport.substr(colon + 1);
  } else {
    u.host = hostport;
  }
  if (u.host.empty()) return std::nullopt;
  for (char c : u.host)
    if (static_cast<unsigned char>(c) <= ' ' || c == '/' || c == '\\' || (c == ':' && !u.host.starts_with("[")))
      return std::nullopt;
  if (u.port) {
    // Allowing at most five digits keeps value within long before the range check. "0" and "65536"
    // are rejected by 1..65535.
    if (u.port->empty() || u.port->size() > 5) return std::nullopt;
    long value = 0;
    for (char c : *u.port) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535) return std::nullopt;
  }
  return u;
}

// Whether the endpoint's authority (after "://", before the path) holds a
// ':' outside an IPv6 literal's brackets.
bool names_port(std::string_view endpoint) {
  const size_t sep = endpoint.find("://");
  std::string_view after = sep == std::string_view::npos ? endpoint : endpoint.substr(sep + 3);
  std::string_view authority = after.substr(0, after.find_first_of("/?#"));
  const size_t close = authority.rfind(']');
  // The search starts at the closing bracket, so the colons inside "[::1]" are not counted.
  // "host:8080" is searched from the start.
  return authority.find(':', close == std::string_view::npos ? 0 : close) != std::string_view::npos;
}

}  // namespace

std::span<const PublisherRow> publisher_rows() { return kPublishers; }

std::string endpoint_for_publisher(const ProviderEndpoints& endpoints, std::string_view publisher) {
  for (const auto& row : kPublishers)
    if (row.publisher == publisher) return endpoints.*row.endpoint;
  return "";
}

RequestFamily request_family(std::string_view publisher) {
  if (publisher == "Gemini") return RequestFamily::gemini;
  if (publisher == "Claude") return RequestFamily::claude;
  // Every other name, including Ollama and Local LLM, uses the chat-completions shape.
  return RequestFamily::chat_completions;
}

std::optional<EndpointSplit> split_endpoint(std::string_view endpoint) {
  size_t marker_end = std::string_view::npos;
  for (std::string_view marker : {".com", ".ai", ".cn"}) {
    if (const size_t p = endpoint.find(marker); p != std::string_view::npos) {
      marker_end = p + marker.size();
      break;
    }
  }
  if (marker_end == std::string_view::npos || names_port(endpoint)) {
    auto url = parse_url(endpoint);
    if (!url) return std::nullopt;
    EndpointSplit split;
    split.base = url->scheme + "://" + std::string(url->authority);
    split.path = url->rest.empty() ? "/" : std::string(url->rest);
    if (split.path.front() != '/') split.path.insert(0, "/");
    return split;
  }
  // The base must still be one the client can reach.
  if (!scheme_of(endpoint)) return std::nullopt;
  // The path here is whatever follows the marker, and it may be empty.
  return EndpointSplit{std::string(endpoint.substr(0, marker_end)), std::string(endpoint.substr(marker_end))};
}

}  // namespace velq::ai
