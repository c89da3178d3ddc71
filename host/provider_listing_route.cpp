#include "host/provider_listing_route.h"

#include "host/json_reply.h"
#include "host/local_runtime.h"
#include "host/service_state.h"
#include "host/system_info.h"

namespace velq {

ai::ProviderEndpoints provider_endpoints(const Settings& settings) {
  ai::ProviderEndpoints e;
  e.gemini_listing = settings.gemini_listing_url;
  e.local_llm = settings.local_llm_api_url;
  return e;
}

void handle_get_latest_llms(const HttpRequest&, HttpResponse& res) {
  // The machine id does not change while the service runs.
  static const std::string device_id = getUniqueID();
  static const ai::ProviderEndpoints endpoints = provider_endpoints(service_settings());
  reply_json(res, ai::latest_llms_reply(local_runtime_config(), endpoints, device_id));
}

}  // namespace velq
