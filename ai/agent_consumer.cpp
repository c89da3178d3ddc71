/*
 * Takes agent tasks from the front of the shared queue one at a time, builds each task's prompt
 * context and hands its model calls to the model-call worker through the injected
 * AgentConsumerParts. Per-file tasks read each paper's PDF here and queue one model job per paper.
 * Collection tasks run the library search here and queue one job that composes the prompt on the
 * worker. Every status change goes to the record, the task table and the database, in that order.
 * The front is popped only after preparation ends, whether it succeeded or threw.
 */
#include "ai/agent_consumer.h"

#include <chrono>
#include <exception>
#include <iostream>
#include <thread>
#include <utility>

#include "ai/agent_db.h"
#include "ai/agent_prompt.h"
#include "ai/provider_client.h"
#include "ingest/pdf_parse.h"
#include "library/library_search.h"
#include "library/start_up_load.h"

namespace velq::ai {
namespace {

constexpr const char* kStatusPreparing = "Parsing and Searching";

std::string asking_status(const AgentTaskData& task) { return "Asking " + task.publisher; }

// The row and the database only: some of the task's model calls may already
// be queued, and from then on the record belongs to the model-call worker.
void mark_failed(const AgentConsumerParts& parts, int32_t taskId) noexcept {
  // Both stores run inside a catch-all, so a failure while marking the task failed is only logged
  // and cannot leave this noexcept function.
  try {
    parts.table->set_status(taskId, kStatusFailed);
    if (parts.store_status) parts.store_status(taskId, kStatusFailed);
  } catch (...) {
    std::cerr << "[agent] Task " << taskId << " could not be marked failed" << std::endl;
  }
}

// The prompts count on the task's hold, if it has one, until the task ends.
void count_held(AgentTaskData& task, uint64_t bytes) {
  if (task.hold) task.hold->add(bytes);
}

void run_per_file(const AgentConsumerParts& parts, const std::shared_ptr<AgentTaskData>& task) {
  const size_t n = task->papers.size();
  // One question for all the task's prompts: a long question with many
  // papers would otherwise be held once per paper.
  std::shared_ptr<const std::string> question = agent_question(task->prompt, task->locale);
  // The shared question is counted once, and only when there is a paper; with no papers no prompt
  // holds it.
  if (n > 0) count_held(*task, question->size());
  for (size_t i = 0; i < n; ++i) {
    std::vector<std::string> pages;
    const std::string& path = task->papers[i].path;
    // The read result is ignored, so an unreadable file and an empty path both give the prompt an
    // empty context.
    if (!path.empty()) (void)parts.read_pdf(path, pages);
    // Prompts are appended in paper order, so paper i's prompt sits at index i, the index passed
    // to model call i below.
    task->prompts.emplace_back(paper_context(pages), question);
    count_held(*task, task->prompts.back().own_bytes());
  }
  // The status is set before any job is queued, so no status change from the worker can come
  // before it.
  set_agent_task_status(parts, *task, asking_status(*task));
  // Each job holds its own copy of model_call and shares the task by shared_ptr, so the task
  // outlives both this call and the queue pop.
  for (size_t i = 0; i < n; ++i)
    parts.run_model_job([call = parts.model_call, i, task] { call(static_cast<int>(i), task); });
}

void run_collection(const AgentConsumerParts& parts, const std::shared_ptr<AgentTaskData>& task) {
  std::vector<std::string> keys;
  keys.reserve(task->papers.size());
  for (const AgentProcessingDoc& paper : task->papers) keys.push_back(paper.id);
  // The search runs on this thread before the job is queued; only composing the prompt and the
  // model call happen on the worker.
  std::string context = collection_context(parts.collection, task->prompt, keys);
  parts.run_model_job([parts, task, context = std::move(context)] { process_collection_files(parts, task, context); });
}

}  // namespace

AgentConsumerParts service_agent_consumer_parts() {
  AgentConsumerParts parts;
  parts.store_status = [](int32_t taskId, const std::string& status) { update_agent_tasks_status(taskId, status); };
  parts.read_pdf = [](const std::string& path, std::vector<std::string>& pages) { return parse_pdf_file(path, pages); };
  parts.model_call = [](int i, std::shared_ptr<AgentTaskData> task) { post_write_db_task(i, std::move(task)); };
  parts.collection.library_search = [](const std::string& query, int32_t topK, const std::vector<int32_t>& vectorIds,
                                       double minShouldMatch, const Searcher::Filters& filters) {
    // A task is prepared once the library has loaded, however long that
    // takes: searched before, the collection would have no context.
    wait_for_library_load(std::chrono::milliseconds::max());
    return search_all_fields(query, false, topK, vectorIds, minShouldMatch, filters);
  };
  return parts;
}

void set_agent_task_status(const AgentConsumerParts& parts, AgentTaskData& task, const std::string& status) {
  task.status = status;
  parts.table->set_status(task.task_id, status);
  if (parts.store_status) parts.store_status(task.task_id, status);
}

bool process_next_agent_task(const AgentConsumerParts& parts) {
  std::shared_ptr<AgentTaskData> task = parts.queue->front();
  if (!task) return false;
  try {
    set_agent_task_status(parts, *task, kStatusPreparing);
    if (task->chat_type == kChatTypePerFile)
      run_per_file(parts, task);
    else
      run_collection(parts, task);
  } catch (const std::exception& e) {
    std::cerr << "[agent] Task " << task->task_id << " failed while it was prepared: " << e.what() << std::endl;
    mark_failed(parts, task->task_id);
  } catch (...) {
    std::cerr << "[agent] Task " << task->task_id << " failed while it was prepared" << std::endl;
    mark_failed(parts, task->task_id);
  }
  // The task is popped on success and on failure alike, so a task that threw is not taken again.
  parts.queue->pop();
  return true;
}

void process_collection_files(const AgentConsumerParts& parts, std::shared_ptr<AgentTaskData> task,
                              const std::string& context) {
  task->prompts.emplace_back(compose_agent_prompt(context, task->prompt, task->locale));
  count_held(*task, task->prompts.back().own_bytes());
  set_agent_task_status(parts, *task, asking_status(*task));
  // The collection prompt was just appended as the task's first prompt, so the model call is index
  // 0.
  parts.model_call(0, std::move(task));
}

void agent_processing_task(AgentConsumerParts parts) {
  for (;;) {
    (void)process_next_agent_task(parts);
    // The pause follows every look, including one that found a task, so tasks are prepared at most
    // one per poll_interval (500 ms by default).
    std::this_thread::sleep_for(parts.poll_interval);
  }
}

}  // namespace velq::ai
