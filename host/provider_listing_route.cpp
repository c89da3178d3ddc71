#include "host/provider_listing_route.h"

#include "ai/provider_listing.h"
#include "host/json_reply.h"
#include "host/local_runtime.h"
#include "host/service_state.h"
#include "host/system_info.h"

namespace velq {

void handle_get_latest_llms(const HttpRequest&, HttpResponse& res) {
  // The machine id does not change while the service runs.
  static const std::string device_id = getUniqueID();
  const Settings& settings = service_settings();
  reply_json(res, ai::latest_llms_reply(local_runtime_config(), settings.provider_endpoints,
                                        settings.gemini_listing_url, device_id));
}

}  // namespace velq
