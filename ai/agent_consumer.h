#pragma once
// The agent consumer: a thread for the life of the process that takes the
// queued agent tasks one at a time, in queue order, builds the context each
// prompt needs, and hands the model calls to the single model-call worker.
//
// Per-file mode ("PerFile"): one prompt per paper, its context the paper's
// PDF text (empty when the path is empty or the file cannot be read), one
// model call per paper. Collection mode (any other chat type): one prompt
// whose context is the library search for the task's prompt over its papers
// (collection_context), one model call.
//
// Statuses: "Parsing and Searching" when the consumer takes a task, "Asking "
// + publisher once its prompts are composed; the model calls take it from
// there. Each task runs inside a catch-all: whatever it throws marks it
// "Failed" (row and database), it is popped and the loop goes on. The front
// is popped only after its model calls are queued, so an empty queue means
// no task is being prepared.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ai/agent_task.h"
#include "ai/agent_task_queue.h"
#include "ai/collection_context.h"

namespace velq::ai {

inline constexpr std::chrono::milliseconds kAgentPollInterval{500};

// What the consumer works with. Start-up fills it with the service's parts;
// tests replace any of them.
struct AgentConsumerParts {
  AgentTaskQueue* queue = &agent_task_queue;
  TaskTable* table = &all_tasks_status;
  // Stores a task's status in the agent database (after the row has it).
  std::function<void(int32_t task_id, const std::string& status)> store_status;
  // Appends the page texts of a PDF; the result code is not looked at.
  std::function<int(const std::string& path, std::vector<std::string>& pages)> read_pdf;
  // Queues a job on the model-call worker (one worker: jobs run in order).
  std::function<void(std::function<void()> job)> run_model_job;
  // Model call i of a task.
  std::function<void(int i, std::shared_ptr<AgentTaskData> task)> model_call;
  CollectionSearch collection;
  // Pause after each look at the queue.
  std::chrono::milliseconds poll_interval = kAgentPollInterval;
};

// The service's parts: the database status update, parse_pdf_file,
// post_write_db_task, and the text-only search_all_fields on the shared
// library index, which first waits for its start-up load. run_model_job and the vector side stay to be set.
AgentConsumerParts service_agent_consumer_parts();

// The status in the record, the task's row and the database, in that order.
void set_agent_task_status(const AgentConsumerParts& parts, AgentTaskData& task, const std::string& status);

// Prepares the front task, if any, and pops it; false when the queue was
// empty. Never throws.
bool process_next_agent_task(const AgentConsumerParts& parts);

// The collection job on the model-call worker: composes prompt 0 from the
// context, sets "Asking " + publisher and makes the model call.
void process_collection_files(const AgentConsumerParts& parts, std::shared_ptr<AgentTaskData> task,
                              const std::string& context);

// The thread body: process_next_agent_task, then a pause, forever.
[[noreturn]] void agent_processing_task(AgentConsumerParts parts);

}  // namespace velq::ai
