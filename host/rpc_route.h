#pragma once
// POST "/rpc": the JSON-RPC endpoint, wired to the process state it reads.

#include "server/http_message.h"
#include "server/http_server.h"

// Registers POST "/rpc" (exact path) and points the JSON-RPC layer at the
// folder settings, the vault index folder and the pool that runs vault
// builds. Called once, before the other routes.
void register_quillmere_rpc(velq::HttpServer* server);

namespace velq {

// The route's handler: every reply carries "Access-Control-Allow-Origin: *",
// the 204 of a notification included.
void handle_rpc(const HttpRequest& req, HttpResponse& res);

}  // namespace velq
