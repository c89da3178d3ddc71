/*
 * Fills the routes' context from the ai globals and the settings. It then takes the consumer
 * parts, swaps in the pool runner and the vector side, and starts the consumer thread.
 */
#include "host/agent_tasks_start.h"

#include <thread>

#include "ai/agent_consumer.h"
#include "ai/agent_db.h"
#include "host/agent_routes.h"
#include "host/agent_vector_side.h"
#include "host/service_state.h"

namespace velq {

void start_agent_tasks(const Settings& settings) {
  set_agent_routes_context({&ai::all_tasks_status, &ai::agent_task_queue, ai::sqlite_db, settings.provider_endpoints,
                            settings.max_task_bytes, settings.max_all_tasks_bytes});

  ai::AgentConsumerParts parts = ai::service_agent_consumer_parts();
  // The enqueue result is dropped, so the consumer hands the job over without waiting for it.
  parts.run_model_job = [](std::function<void()> job) { (void)agent_task_thread_pool.enqueue(std::move(job)); };
  parts.collection.embedder = agent_query_embedder();
  parts.collection.vector_search = agent_vector_search();
  // The thread object is never deleted, so its destructor never runs on the joinable thread.
  new std::thread(ai::agent_processing_task, std::move(parts));
}

}  // namespace velq
