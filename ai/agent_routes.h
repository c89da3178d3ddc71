#pragma once
// The six agent task routes as functions of a request body: "/agent"
// accepts and queues a task; "/getAllAgentTasks" and "/getStatusByTaskIds"
// report the task table; "/getAIResultsByTaskId" and
// "/syncNoteGeneratedFromAI" list the stored answers the client has not
// fetched yet; "/updateSyncNoteStatus" marks answers fetched. Each returns
// the reply object (HTTP 200, "Code" and "Message"); host/ sends it.
//
// Lists are null in replies, never []. Task ids outside 1..1024 have no row:
// they read empty texts and never touch a row. Error texts name the kind of
// error and are also written to standard output; keys, prompts and bodies
// are never logged.

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "ai/agent_request.h"
#include "ai/agent_task.h"
#include "ai/agent_task_queue.h"
#include "ai/provider_endpoints.h"
#include "common/sqlite_db.h"

namespace velq::ai {

struct AgentRoutesContext {
  TaskTable* table = &all_tasks_status;
  AgentTaskQueue* queue = &agent_task_queue;
  // The shared agent database connection; null when it could not be
  // opened (the routes then answer their database failure codes).
  std::shared_ptr<SqliteDb> db;
  ProviderEndpoints endpoints;
  // The bytes one task id may hold (QUILLMERE_MAX_TASK_BYTES).
  uint64_t max_task_bytes = kDefaultMaxTaskBytes;
  // The bytes all task ids may hold together (QUILLMERE_MAX_ALL_TASKS_BYTES).
  uint64_t max_all_tasks_bytes = kDefaultMaxAllTasksBytes;
};

// "/agent": every check first (check_agent_request), then the task row, the
// highest task id, the database rows and the queue, then 200. A request
// whose papers would take its task id beyond kMaxTaskPapers, or whose bytes
// (task_bytes) would take it beyond max_task_bytes, with what the id holds
// from earlier requests (id_bytes: its row and its unfinished requests), or
// all ids beyond max_all_tasks_bytes, is refused with kTooManyPapersCode
// before anything is written; the memory the parse of a large body took is
// handed back to the system as it is freed.
nlohmann::json agent_route(const AgentRoutesContext& context, std::string_view body);

// "/getAllAgentTasks": rows 1 to the highest task id of this run.
nlohmann::json get_all_agent_tasks_route(const AgentRoutesContext& context);

// "/getAIResultsByTaskId" {"taskid": integer}.
nlohmann::json get_ai_results_by_task_id_route(const AgentRoutesContext& context, std::string_view body);

// "/getStatusByTaskIds" {"taskids": [integer, ...]}.
nlohmann::json get_status_by_task_ids_route(const AgentRoutesContext& context, std::string_view body);

// "/syncNoteGeneratedFromAI": every unfetched non-empty answer.
nlohmann::json sync_note_generated_from_ai_route(const AgentRoutesContext& context);

// "/updateSyncNoteStatus" {"ids": [integer, ...]}: every id is checked
// before the one transaction that marks them. nullopt: the reply is an
// empty body ("ids" missing or not an array, or the database failed).
std::optional<nlohmann::json> update_sync_note_status_route(const AgentRoutesContext& context,
                                                            std::string_view body);

}  // namespace velq::ai
