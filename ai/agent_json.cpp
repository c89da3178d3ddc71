#include "ai/agent_json.h"

#include "common/json_util.h"

namespace velq::ai {

nlohmann::json parse_request_body(std::string_view body) {
  if (json_nesting_depth(body) > kMaxAgentBodyNesting)
    throw nlohmann::json::parse_error::create(101, 0, "syntax error - nesting too deep", nullptr);
  return nlohmann::json::parse(body);
}

}  // namespace velq::ai
