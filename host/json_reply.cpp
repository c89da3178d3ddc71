#include "host/json_reply.h"

namespace velq {

std::string dump_json(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void reply_json(HttpResponse& res, const nlohmann::json& value) {
  res.set_content(dump_json(value), "application/json");
}

}  // namespace velq
