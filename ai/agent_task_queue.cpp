/*
 * A mutex-guarded FIFO of shared task pointers: push appends at the back, front copies the head
 * pointer without removing it, and pop discards the head.
 */
#include "ai/agent_task_queue.h"

namespace velq::ai {

AgentTaskQueue agent_task_queue;

void AgentTaskQueue::push(std::shared_ptr<AgentTaskData> task) {
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
}

std::shared_ptr<AgentTaskData> AgentTaskQueue::front() const {
  std::lock_guard lock(mutex_);
  return tasks_.empty() ? nullptr : tasks_.front();
}

void AgentTaskQueue::pop() {
  // Declared before the guard, so it is destroyed after the guard unlocks.
  std::shared_ptr<AgentTaskData> dropped;  // released outside the lock
  std::lock_guard lock(mutex_);
  if (tasks_.empty()) return;
  dropped = std::move(tasks_.front());
  tasks_.pop_front();
}

bool AgentTaskQueue::empty() const {
  std::lock_guard lock(mutex_);
  return tasks_.empty();
}

size_t AgentTaskQueue::size() const {
  std::lock_guard lock(mutex_);
  return tasks_.size();
}

}  // namespace velq::ai
