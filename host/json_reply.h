#pragma once
// JSON replies: compact, keys in ascending byte order (nlohmann::json keeps
// objects sorted), invalid UTF-8 replaced rather than thrown, so a good
// answer never turns into a 500.

#include "server/http_message.h"

#include <nlohmann/json.hpp>
#include <string>

#include "common/json_util.h"

namespace velq {

// Sets the body and the content type "application/json".
void reply_json(HttpResponse& res, const nlohmann::json& value);

}  // namespace velq
