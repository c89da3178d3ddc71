#include "host/route_table.h"

#include "host/init_route.h"
#include "host/rpc_route.h"
#include "host/service_routes.h"

namespace velq {

// The order is the order in which routes are tried. Routes whose handlers
// are not built yet are listed as comments at their place; each is added
// there, as one line, by the change that builds its handler.
void register_routes(HttpServer& server) {
  register_quillmere_rpc(&server);
  server.Options(".*", handle_cors_preflight);
  server.Post("/ping", handle_ping);
  //   GET  /checkEnv                      local runtime check
  //   POST /add                           vector table write
  server.Post("/init", handle_init);
  //   POST /getAllAgentTasks              agent tasks
  //   POST /getAIResultsByTaskId
  //   POST /getStatusByTaskIds
  //   POST /syncNoteGeneratedFromAI
  //   POST /updateSyncNoteStatus
  //   POST /agent
  //   POST /searchContext                 vector search
  //   POST /search
  //   GET  /network                       network region
  //   POST /checkNetwork
  //   GET  /getLatestLLMs                 provider and model listing
  //   GET  /checkServer                   local model server
  //   GET  /selectModel
  server.Get("/getCurrentModel", handle_get_current_model);
  server.Get("/test", handle_test);
  //   GET  /getLocalModelDownloadProgress
}

}  // namespace velq
