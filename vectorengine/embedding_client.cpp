/*
 * Talks to the loopback embedding server. post sends a JSON body to one endpoint through the
 * shared HttpClient under tight limits and parses the reply. embedding and v1_embeddings wrap the
 * text in each endpoint's body and pull the first vector out of that endpoint's reply shape.
 */
#include "vectorengine/embedding_client.h"

#include "common/json_util.h"

namespace velq {
namespace {

using nlohmann::json;

// One non-number element rejects the whole array; an empty array gives an empty vector, and
// doubles are narrowed to float.
std::optional<std::vector<float>> numbers(const json& array) {
  if (!array.is_array()) return std::nullopt;
  std::vector<float> out;
  out.reserve(array.size());
  for (const json& v : array) {
    if (!v.is_number()) return std::nullopt;
    out.push_back(v.get<float>());
  }
  return out;
}

}  // namespace

std::optional<std::vector<float>> vector_of_embedding_reply(const json& reply) {
  // Only the first object's first inner array is read: [{"embedding": [[0.5, 1]]}] gives {0.5, 1}.
  if (!reply.is_array() || reply.empty() || !reply[0].is_object()) return std::nullopt;
  auto it = reply[0].find("embedding");
  if (it == reply[0].end() || !it->is_array() || it->empty()) return std::nullopt;
  return numbers((*it)[0]);
}

std::optional<std::vector<float>> vector_of_v1_embeddings_reply(const json& reply) {
  if (!reply.is_object()) return std::nullopt;
  auto it = reply.find("embeddings");
  if (it == reply.end() || !it->is_array() || it->empty()) return std::nullopt;
  return numbers((*it)[0]);
}

EmbeddingClient::EmbeddingClient(const HttpClient& http, EmbeddingServerAddress address)
    : http_(http), address_(address) {}

std::optional<json> EmbeddingClient::post(const std::string& path, const json& body, std::string& failure) const {
  OutboundRequest request;
  request.method = "POST";
  request.url = "http://127.0.0.1:" + std::to_string(address_.port) + path;
  request.headers = {{"Content-Type", "application/json"}};
  request.body = dump_json(body);
  request.accept_compressed = false;
  request.limits.connect_timeout = address_.timeout;
  // A server that sends nothing for the timeout has failed, counted on our
  // own clock from its last byte (the transfer library's low-speed check
  // fires seconds late). A server that trickles is bounded by the whole
  // exchange's limit.
  request.limits.total_timeout = 2 * address_.timeout;
  request.limits.low_speed_bytes = 0;
  request.limits.read_timeout = address_.timeout;
  request.limits.max_reply_bytes = kMaxEmbeddingReplyBytes;
  request.limits.max_redirects = 0;
  HttpResult result = http_.send(request);
  // A status error is not a failure: an error reply whose body has the right shape still yields a
  // vector.
  if (result.error && result.error.kind != HttpErrorKind::http_status) {
    failure = "embedding request failed: " + result.error.message();
    return std::nullopt;
  }
  // With exceptions disabled, text that is not JSON gives a discarded value instead of throwing.
  json parsed = json::parse(result.response.body, nullptr, false);
  if (parsed.is_discarded()) {
    failure = "embedding reply is not JSON";
    return std::nullopt;
  }
  return parsed;
}

EmbeddingReply EmbeddingClient::embedding(const std::string& content) const {
  EmbeddingReply r;
  // When post succeeds, failure stays empty even if the shape is wrong and vector stays unset.
  if (auto body = post("/embedding", {{"content", content}}, r.failure)) r.vector = vector_of_embedding_reply(*body);
  return r;
}

EmbeddingReply EmbeddingClient::v1_embeddings(const std::string& input) const {
  EmbeddingReply r;
  if (auto body = post("/v1/embeddings", {{"input", json::array({input})}}, r.failure))
    r.vector = vector_of_v1_embeddings_reply(*body);
  return r;
}

}  // namespace velq
