/*
 * Registers every route on one HttpServer, binding each path and method to its handler.
 */
#include "host/route_table.h"

#include "host/agent_routes.h"
#include "host/init_route.h"
#include "host/local_model_routes.h"
#include "host/provider_listing_route.h"
#include "host/rpc_route.h"
#include "host/service_routes.h"
#include "host/vector_routes.h"

namespace velq {

// The order is the order in which routes are tried.
void register_routes(HttpServer& server) {
  // Registered first, so POST /rpc is tried before any other route.
  register_quillmere_rpc(&server);
  // Preflight OPTIONS requests on any path go to one CORS handler, registered ahead of the other
  // routes.
  server.OptionsOnEveryPath(handle_cors_preflight);
  server.Post("/ping", handle_ping);
  server.Get("/checkEnv", handle_check_env);
  // Each path serves one method only: /add, /init and the agent and search routes take POST
  // bodies, while the model routes read GET headers.
  server.Post("/add", handle_add);
  server.Post("/init", handle_init);
  server.Post("/getAllAgentTasks", handle_get_all_agent_tasks);
  server.Post("/getAIResultsByTaskId", handle_get_ai_results_by_task_id);
  server.Post("/getStatusByTaskIds", handle_get_status_by_task_ids);
  server.Post("/syncNoteGeneratedFromAI", handle_sync_note_generated_from_ai);
  server.Post("/updateSyncNoteStatus", handle_update_sync_note_status);
  server.Post("/agent", handle_agent);
  server.Post("/searchContext", handle_search_context);
  server.Post("/search", handle_search);
  server.Get("/network", handle_network);
  server.Post("/checkNetwork", handle_check_network);
  server.Get("/getLatestLLMs", handle_get_latest_llms);
  server.Get("/checkServer", handle_check_server);
  server.Get("/selectModel", handle_select_model);
  server.Get("/getCurrentModel", handle_get_current_model);
  server.Get("/test", handle_test);
  server.Get("/getLocalModelDownloadProgress", handle_get_local_model_download_progress);
}

}  // namespace velq
