#include "host/service_routes.h"

#include "host/json_reply.h"
#include "host/service_state.h"
#include "host/system_info.h"
#include "ingest/docs_queue.h"
#include "library/obsidian_vault.h"
#include "textindex/global_indexes.h"

namespace velq {

void handle_cors_preflight(const HttpRequest&, HttpResponse& res) {
  res.set_header("Access-Control-Allow-Origin", "*");
  res.set_header("Access-Control-Allow-Methods", "POST, GET, OPTIONS");
  res.set_header("Access-Control-Allow-Headers", "Content-Type, Authorization");
  res.status = 204;
}

void handle_ping(const HttpRequest&, HttpResponse& res) {
  // The machine id does not change while the service runs; reading the file
  // and hashing it on every ping would cost more than the rest of the reply.
  static const std::string device_id = getUniqueID();
  res.set_header("Access-Control-Allow-Origin", "*");
  res.set_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS, PUT, DELETE");
  // Until the start-up load ends the count is that of the empty indexes:
  // the status tells a client not to take it for the library's size. Nor is
  // it while scanned files still wait to be indexed.
  const bool loaded = indexes_loaded().is_set() && vault_index_loaded().is_set() && docs_queue_empty();
  reply_json(res, {{"Active", true},
                   {"Code", 200},
                   {"DeviceId", device_id},
                   {"IndexStatus", loaded ? "ready" : "building"},
                   {"Message", "Success!"},
                   {"TotalIndexedDocs", get_total_docs()},
                   {"Version", velquarin_version}});
}

void handle_get_current_model(const HttpRequest&, HttpResponse& res) {
  res.set_content("Hello, World!", "text/plain");
}

void handle_test(const HttpRequest& req, HttpResponse& res) {
  if (req.has_param("v1") && req.has_param("v2"))
    reply_json(res, {{"Code", 200}, {"Message", "Success"}});
  else
    reply_json(res, {{"Code", 201}, {"Message", "Parameters error!"}});
}

}  // namespace velq
