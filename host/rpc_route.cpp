/*
 * Connects the JSON-RPC layer to the service's settings and thread pool, and forwards /rpc bodies
 * to it.
 */
#include "host/rpc_route.h"

#include "host/service_state.h"
#include "rpc/health.h"
#include "rpc/index_hooks.h"
#include "rpc/rpc_endpoint.h"
#include "rpc/source_ref.h"

void register_quillmere_rpc(velq::HttpServer* server) {
  // Uptime counts from start-up, not from the first "health" request.
  (void)quillmere_rpc::boot_time();
  // The readers load the setting on each call, so folders changed later by /init are seen.
  quillmere_rpc::set_vault_folder_reader([] { return velq::load_setting(obsidian_data_dir); });
  quillmere_rpc::set_library_folder_reader([] { return velq::load_setting(zotero_data_dir); });
  quillmere_rpc::set_vault_index_dir(obsidian_text_index_dir);
  quillmere_rpc::set_background_runner([](std::function<void()> job) { (void)thread_pool.enqueue(std::move(job)); });
  server->Post("/rpc", velq::handle_rpc);
}

namespace velq {

void handle_rpc(const HttpRequest& req, HttpResponse& res) {
  res.set_header("Access-Control-Allow-Origin", "*");
  quillmere_rpc::RpcHttpReply reply = quillmere_rpc::handle_rpc_body(req.body);
  res.status = reply.status;
  // A reply without JSON, such as a 204, keeps an empty body.
  if (reply.json) res.set_content(std::move(reply.body), "application/json");
}

}  // namespace velq
