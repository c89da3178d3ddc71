#pragma once
// GET "/getLatestLLMs": the providers and models the plug-in may offer.

#include "server/http_message.h"

namespace velq {

void handle_get_latest_llms(const HttpRequest& req, HttpResponse& res);

}  // namespace velq
