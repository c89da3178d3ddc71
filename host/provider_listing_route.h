#pragma once
// GET "/getLatestLLMs": the providers and models the plug-in may offer.

#include "host/http_message.h"

namespace velq {

void handle_get_latest_llms(const HttpRequest& req, HttpResponse& res);

}  // namespace velq
