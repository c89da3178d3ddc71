#pragma once
// The queue between the "/agent" route (producers, HTTP threads) and the
// agent consumer (the only reader and remover of the front). A task stays at
// the front while the consumer prepares it, so an empty queue means that no
// task is being prepared.

#include <deque>
#include <memory>
#include <mutex>

#include "ai/agent_task.h"

namespace velq::ai {

class AgentTaskQueue {
 public:
  void push(std::shared_ptr<AgentTaskData> task);
  // The front task, or null when the queue is empty. It stays queued.
  std::shared_ptr<AgentTaskData> front() const;
  // Removes the front task (nothing when empty).
  void pop();
  bool empty() const;
  size_t size() const;

 private:
  mutable std::mutex mutex_;  // guards tasks_; held only for one operation
  std::deque<std::shared_ptr<AgentTaskData>> tasks_;
};

// The service's queue of accepted tasks.
extern AgentTaskQueue agent_task_queue;

}  // namespace velq::ai
