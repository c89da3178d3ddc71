#pragma once
// The six agent task routes (POST). Their logic lives in ai/agent_routes;
// these handlers send its replies. Every reply is HTTP 200 with a JSON
// "Code" and "Message", except the empty body "/updateSyncNoteStatus" gives
// when "ids" is missing or not an array.

#include "ai/agent_routes.h"
#include "server/http_message.h"

namespace velq {

// Start-up sets the routes' context (the shared database connection and the
// provider endpoints) before the server listens.
void set_agent_routes_context(ai::AgentRoutesContext context);

void handle_agent(const HttpRequest& req, HttpResponse& res);
void handle_get_all_agent_tasks(const HttpRequest& req, HttpResponse& res);
void handle_get_ai_results_by_task_id(const HttpRequest& req, HttpResponse& res);
void handle_get_status_by_task_ids(const HttpRequest& req, HttpResponse& res);
void handle_sync_note_generated_from_ai(const HttpRequest& req, HttpResponse& res);
void handle_update_sync_note_status(const HttpRequest& req, HttpResponse& res);

}  // namespace velq
