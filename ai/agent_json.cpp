/*
 * Parses agent request bodies and reads typed values from them. Every error it raises is one of
 * the JSON library's own exception types, so callers can catch a single family of errors.
 */
#include "ai/agent_json.h"

#include <limits>

#include "common/json_util.h"

namespace velq::ai {

nlohmann::json parse_request_body(std::string_view body) {
  // The nesting check runs before parsing; a refusal is raised as parse_error 101 at byte 0.
  if (std::string refusal = json_body_refusal(body, kMaxAgentBodyNesting); !refusal.empty())
    throw nlohmann::json::parse_error::create(101, 0, "syntax error - " + refusal, nullptr);
  return nlohmann::json::parse(body);
}

int64_t json_integer(const nlohmann::json& value) {
  using nlohmann::json;
  if (value.is_number_unsigned()) {
    const uint64_t u = value.get<uint64_t>();
    constexpr auto kMax = std::numeric_limits<int64_t>::max();
    // Example: 2^64−1 (unsigned) reads as 2^63−1, the largest int64.
    return u > static_cast<uint64_t>(kMax) ? kMax : static_cast<int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  // A boolean fails all three number checks, so it reaches the last throw, which names its type.
  if (value.is_number_float()) throw json::type_error::create(302, "type must be integer, but is float", &value);
  throw json::type_error::create(302, std::string("type must be number, but is ") + value.type_name(), &value);
}

std::string json_string(const nlohmann::json& value) {
  if (!value.is_string())
    throw nlohmann::json::type_error::create(302, std::string("type must be string, but is ") + value.type_name(),
                                             &value);
  return value.get<std::string>();
}

std::string json_take_string(nlohmann::json& value) {
  if (!value.is_string()) return json_string(value);  // throws its error
  // The move leaves value holding an empty string, so it stays a string value.
  return std::move(value.get_ref<std::string&>());
}

}  // namespace velq::ai
