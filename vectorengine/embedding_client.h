#pragma once
// The client of the local embedding server's two endpoints, on
// 127.0.0.1:<embedding port>:
//   POST /embedding       {"content": text}   -> [{"embedding": [[f, ...]]}, ...]
//   POST /v1/embeddings   {"input": [text]}   -> {"embeddings": [[f, ...], ...]}
// The reply's status is not looked at: a body that parses and has the shape
// is a vector. A server that sends nothing for the timeout, or an exchange
// longer than twice the timeout, fails; so does a reply over 16 MiB.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/http_client.h"

namespace velq {

inline constexpr uint64_t kMaxEmbeddingReplyBytes = 16ull << 20;

struct EmbeddingServerAddress {
  int port = 9099;
  std::chrono::seconds timeout{60};
};

struct EmbeddingReply {
  // Set when the reply had the endpoint's shape; any count of numbers.
  std::optional<std::vector<float>> vector;
  // Why there is no reply to read: the request failed, or the body is not
  // JSON. Empty when a body was read (its shape may still be wrong).
  std::string failure;

  bool has(size_t count) const { return vector && vector->size() == count; }
};

// The vectors of the two reply shapes; nullopt for any other shape
// (numbers only: a vector holding anything else is not one).
std::optional<std::vector<float>> vector_of_embedding_reply(const nlohmann::json& reply);
std::optional<std::vector<float>> vector_of_v1_embeddings_reply(const nlohmann::json& reply);

// Safe to use from many threads at once; http must outlive it.
class EmbeddingClient {
 public:
  EmbeddingClient(const HttpClient& http, EmbeddingServerAddress address);

  // POST /embedding: the page tables' and "/search"'s vectors.
  EmbeddingReply embedding(const std::string& content) const;
  // POST /v1/embeddings: the my-docs tables' and "/searchContext"'s vectors.
  EmbeddingReply v1_embeddings(const std::string& input) const;

  const EmbeddingServerAddress& address() const { return address_; }

 private:
  // The parsed body, or the failure's text.
  std::optional<nlohmann::json> post(const std::string& path, const nlohmann::json& body, std::string& failure) const;

  const HttpClient& http_;
  EmbeddingServerAddress address_;
};

}  // namespace velq
