/*
 * Serializes through dump_json, so every reply follows its encoding rules.
 */
#include "host/json_reply.h"

namespace velq {

void reply_json(HttpResponse& res, const nlohmann::json& value) {
  res.set_content(dump_json(value), "application/json");
}

}  // namespace velq
