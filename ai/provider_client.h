#pragma once
// One model call of an agent task: prompt i of the task goes to the
// provider its publisher names, the answer is read out of the reply, and the
// outcome is written to the task table and the agent database, completing
// the task when its last paper is answered.
//
// Calls run one at a time on the single model-call worker, so the counts of
// a task record need no lock. Nothing here logs a key, a header or a body:
// failures are named by their kind.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "ai/agent_task.h"
#include "ai/provider_endpoints.h"
#include "common/http_client.h"
#include "common/sqlite_db.h"

namespace velq::ai {

inline constexpr const char* kSystemMessage = "You are a helpful research assistant";
// Replies are read whole; a larger one fails the call.
inline constexpr uint64_t kMaxProviderReplyBytes = 32ull << 20;

// What a model call needs besides its task. Start-up sets the service's one
// (set_provider_call_context) before the first task can be queued.
struct ProviderCallContext {
  const HttpClient* client = nullptr;
  // The agent database file; each call opens its own connection to it
  // (read-write, never creating it).
  std::string database_path;
  ProviderTimeouts timeouts;
  TaskTable* table = &all_tasks_status;
  // The shared connection, for the task's status.
  std::shared_ptr<SqliteDb> shared_db;
};

void set_provider_call_context(ProviderCallContext context);

// The request of prompt for the task's family, to split's base and path;
// nullopt when the body cannot be written (text that is not UTF-8).
std::optional<OutboundRequest> build_provider_request(const AgentTaskData& task, const std::string& prompt,
                                                      const EndpointSplit& split, const ProviderTimeouts& timeouts);

// The answer in a reply body. A missing step of the answer path gives an
// empty answer; a body that is not JSON or an answer that is not text is a
// failure (error names which).
struct ProviderAnswer {
  bool answered = false;
  std::string text;
  std::string error;
};
ProviderAnswer read_provider_answer(RequestFamily family, std::string_view body);

// Model call i of task (i is 0 for a collection). Catches everything: a
// failure is recorded as "Failed", never thrown.
void post_write_db_task(const ProviderCallContext& context, int i, std::shared_ptr<AgentTaskData> task);
// With the service's context.
void post_write_db_task(int i, std::shared_ptr<AgentTaskData> task);

}  // namespace velq::ai
