#include "ai/agent_request.h"

#include <array>
#include <limits>
#include <nlohmann/json.hpp>

#include "ai/agent_json.h"
#include "common/json_util.h"

namespace velq::ai {
namespace {

using nlohmann::json;

// A refusal on its way out of the checks.
struct Refusal {
  int code;
  std::string message;
};

// The library's own type error for a value that is not a string.
std::string string_value(const json& value) {
  if (!value.is_string()) throw json::type_error::create(302, std::string("type must be string, but is ") + value.type_name(), &value);
  return value.get<std::string>();
}

// A JSON integer read as 64 bits; booleans and floats are refused in the
// library's own words, which nlohmann's get<>() itself would accept.
int64_t integer_value(const json& value) {
  if (value.is_number_unsigned()) {
    const uint64_t u = value.get<uint64_t>();
    return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                            : static_cast<int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  if (value.is_number_float())
    throw json::type_error::create(302, "type must be integer, but is float", &value);
  throw json::type_error::create(302, std::string("type must be number, but is ") + value.type_name(), &value);
}

bool has_control_character(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

std::string optional_string(const json& body, const char* key, std::string fallback) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return fallback;
  return string_value(*it);
}

AgentRequest read_request(const json& body) {
  static constexpr std::array<std::pair<const char*, int>, 6> kRequired{{
      {"taskid", 400}, {"publisher", 400}, {"model", 401}, {"apikey", 402}, {"prompt", 403}, {"docs", 404}}};
  static constexpr std::array<const char*, 6> kRequiredMessages{
      "taskid field is required!", "publisher field is required!", "model field is required!",
      "api key field is required!", "prompt field is required!", "docs field is required!"};
  for (size_t i = 0; i < kRequired.size(); ++i)
    if (!body.is_object() || !body.contains(kRequired[i].first))
      throw Refusal{kRequired[i].second, kRequiredMessages[i]};

  AgentRequest request;
  const int64_t taskId = integer_value(body["taskid"]);
  request.publisher = string_value(body["publisher"]);
  request.model = string_value(body["model"]);
  request.api_key = string_value(body["apikey"]);
  request.prompt = string_value(body["prompt"]);
  if (taskId < kMinTaskId || taskId > kMaxTaskId) throw Refusal{406, "taskid must be between 1 and 1024!"};
  request.task_id = static_cast<int32_t>(taskId);

  request.chat_type = optional_string(body, "chattype", request.chat_type);
  request.collection_key = optional_string(body, "collectionkey", "");
  request.collection_name = optional_string(body, "collectionname", "");
  request.locale = optional_string(body, "locale", request.locale);

  const json& docs = body["docs"];
  if (!docs.is_array()) throw Refusal{405, "Doc data format error!"};
  request.docs.reserve(docs.size());
  for (const json& doc : docs) {
    // at() raises the library's own errors: not an object, or a key missing.
    request.docs.push_back({string_value(doc.at("id")), string_value(doc.at("path")), string_value(doc.at("name"))});
  }

  if (has_control_character(request.api_key)) throw Refusal{407, "apikey must not hold control characters"};
  if (has_control_character(request.model)) throw Refusal{407, "model must not hold control characters"};
  return request;
}

}  // namespace

AgentRequestCheck check_agent_request(std::string_view body) {
  AgentRequestCheck check;
  try {
    const json parsed = parse_request_body(body);
    check.request = read_request(parsed);
  } catch (const Refusal& refusal) {
    check.code = refusal.code;
    check.message = refusal.message;
  } catch (const json::exception& e) {
    check.code = 407;
    check.message = without_last_read(e.what());
  }
  return check;
}

}  // namespace velq::ai
