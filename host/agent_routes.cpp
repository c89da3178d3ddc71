/*
 * Each handler passes the request body, or nothing, with the shared context to its ai:: route
 * function and sends the returned JSON through reply_json. The context is a function-local static,
 * so it exists before the first set, and set_agent_routes_context replaces it whole.
 */
#include "host/agent_routes.h"

#include "host/json_reply.h"

namespace velq {
namespace {

// Written once by start-up before the server listens; read-only afterwards.
ai::AgentRoutesContext& routes_context() {
  // Function-local static: built on first use, and that initialisation is thread-safe.
  static ai::AgentRoutesContext context;
  return context;
}

}  // namespace

void set_agent_routes_context(ai::AgentRoutesContext context) { routes_context() = std::move(context); }

void handle_agent(const HttpRequest& req, HttpResponse& res) {
  reply_json(res, ai::agent_route(routes_context(), req.body));
}

void handle_get_all_agent_tasks(const HttpRequest&, HttpResponse& res) {
  reply_json(res, ai::get_all_agent_tasks_route(routes_context()));
}

void handle_get_ai_results_by_task_id(const HttpRequest& req, HttpResponse& res) {
  reply_json(res, ai::get_ai_results_by_task_id_route(routes_context(), req.body));
}

void handle_get_status_by_task_ids(const HttpRequest& req, HttpResponse& res) {
  reply_json(res, ai::get_status_by_task_ids_route(routes_context(), req.body));
}

void handle_sync_note_generated_from_ai(const HttpRequest&, HttpResponse& res) {
  reply_json(res, ai::sync_note_generated_from_ai_route(routes_context()));
}

void handle_update_sync_note_status(const HttpRequest& req, HttpResponse& res) {
  // No reply means only the status is set and no body is written.
  if (auto reply = ai::update_sync_note_status_route(routes_context(), req.body))
    reply_json(res, *reply);
  else
    res.status = 200;  // an empty body
}

}  // namespace velq
