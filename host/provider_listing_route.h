#pragma once
// GET "/getLatestLLMs": the providers and models the plug-in may offer.

#include "ai/provider_listing.h"
#include "host/http_message.h"
#include "host/settings.h"

namespace velq {

// The endpoint texts the listing shows, as the settings give them.
ai::ProviderEndpoints provider_endpoints(const Settings& settings);

void handle_get_latest_llms(const HttpRequest& req, HttpResponse& res);

}  // namespace velq
