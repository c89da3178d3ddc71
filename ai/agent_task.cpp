#include "ai/agent_task.h"

namespace velq::ai {

TaskTable all_tasks_status;

std::string finished_status(int32_t processed, int32_t papers) {
  return "Finished(" + std::to_string(processed) + "/" + std::to_string(papers) + ")";
}

uint64_t paper_bytes(const AgentTaskData& task) {
  uint64_t bytes = task.collection_key.size() + task.collection_name.size();
  for (const AgentProcessingDoc& paper : task.papers) bytes += paper.id.size() + paper.path.size() + paper.name.size();
  return bytes;
}

uint64_t task_bytes(const AgentTaskData& task) {
  return paper_bytes(task) + task.publisher.size() + task.model.size() + task.prompt.size();
}

uint64_t held_bytes(const TaskDetail& row) {
  return row.paper_bytes + row.publisher.size() + row.model.size() + row.prompt.size();
}

std::optional<TaskDetail> TaskTable::row(int64_t task_id) const {
  if (!has_task_row(task_id)) return std::nullopt;
  std::lock_guard lock(mutex_);
  return rows_[static_cast<size_t>(task_id - 1)];
}

std::vector<TaskDetail> TaskTable::rows(int64_t first, int64_t last) const {
  std::vector<TaskDetail> out;
  if (first < 1) first = 1;
  if (last > kMaxTaskId) last = kMaxTaskId;
  if (first > last) return out;
  std::lock_guard lock(mutex_);
  out.assign(rows_.begin() + (first - 1), rows_.begin() + last);
  return out;
}

bool TaskTable::update(int64_t task_id, const std::function<void(TaskDetail&)>& change) {
  if (!has_task_row(task_id)) return false;
  std::lock_guard lock(mutex_);
  change(rows_[static_cast<size_t>(task_id - 1)]);
  return true;
}

bool TaskTable::set_status(int64_t task_id, const std::string& status) {
  return update(task_id, [&](TaskDetail& row) { row.status = status; });
}

std::optional<std::string> TaskTable::status(int64_t task_id) const {
  if (!has_task_row(task_id)) return std::nullopt;
  std::lock_guard lock(mutex_);
  return rows_[static_cast<size_t>(task_id - 1)].status;
}

int32_t TaskTable::max_taskid() const {
  std::lock_guard lock(mutex_);
  return max_taskid_;
}

void TaskTable::set_max_taskid(int32_t task_id) {
  std::lock_guard lock(mutex_);
  max_taskid_ = task_id;
}

void TaskTable::clear() {
  std::lock_guard lock(mutex_);
  rows_.fill(TaskDetail{});
  max_taskid_ = 0;
}

}  // namespace velq::ai
