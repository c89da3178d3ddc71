/*
 * Keeps the service's task table: one row per task id from 1 to kMaxTaskId, plus the highest
 * accepted id and a running byte total over all rows. Every public accessor takes the table's
 * mutex and copies rows in or out. Each write goes through change_row, which keeps all_bytes_
 * equal to the sum of id_bytes over the rows. TaskHold shares that same mutex: its add, release
 * and destructor adjust its row's live_bytes, and through change_row the total, so what queued
 * requests hold is counted until their records go.
 */
#include "ai/agent_task.h"

#include <algorithm>

namespace velq::ai {

TaskTable all_tasks_status;

// Processed 3 of 5 reads "Finished(3/5)".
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

uint64_t id_bytes(const TaskDetail& row) { return held_bytes(row) + row.live_bytes; }

namespace {

uint64_t text_bytes(const TaskDetail& row) { return row.publisher.size() + row.model.size() + row.prompt.size(); }

}  // namespace

// Subtracting the row's old share and adding its new one keeps the total exact without rescanning
// all 1024 rows; the unsigned wrap in between cancels out.
void TaskTable::change_row(size_t index, const std::function<void(TaskDetail&)>& change) {
  TaskDetail& row = rows_[index];
  const uint64_t before = id_bytes(row);
  change(row);
  all_bytes_ = all_bytes_ - before + id_bytes(row);
}

std::optional<TaskDetail> TaskTable::row(int64_t task_id) const {
  if (!has_task_row(task_id)) return std::nullopt;
  std::lock_guard lock(mutex_);
  return rows_[static_cast<size_t>(task_id - 1)];
}

std::vector<TaskDetail> TaskTable::rows(int64_t first, int64_t last) const {
  std::vector<TaskDetail> out;
  // For example, first 0 and last 2000 clamp to ids 1..1024, and first 5 with last 3 returns an
  // empty list.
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
  change_row(static_cast<size_t>(task_id - 1), change);
  return true;
}

bool TaskTable::admit(const AgentTaskData& task,
                      const std::function<bool(const TaskDetail& row, uint64_t all_bytes)>& refuse) {
  // The id is checked before the lock because an id outside 1..1024 has no row and indexing rows_
  // with it would go out of bounds.
  if (!has_task_row(task.task_id)) return false;
  const size_t index = static_cast<size_t>(task.task_id - 1);
  std::lock_guard lock(mutex_);
  // The check and the write share one lock, so no other admit can change the row or the total in
  // between.
  if (refuse(rows_[index], all_bytes_)) return false;
  change_row(index, [&](TaskDetail& row) {
    // The request that brought the texts still holds its own copy of them.
    if (TaskHold* owner = text_owners_[index]) {
      // Say the last request's publisher, model and prompt total 115 bytes: its hold and the row's
      // live_bytes each grow by 115, so id_bytes keeps counting the copy that request still holds.
      const uint64_t replaced = text_bytes(row);
      owner->bytes_ += replaced;
      row.live_bytes += replaced;
    }
    row.paper_bytes += paper_bytes(task);
    row.publisher = task.publisher;
    row.model = task.model;
    row.prompt = task.prompt;
    row.per_file = task.chat_type == kChatTypePerFile;
    row.status = kStatusWaiting;
    // A reused id lists the papers of both requests.
    for (const AgentProcessingDoc& paper : task.papers) {
      row.paper_keys.push_back(paper.id);
      row.paper_names.push_back(paper.name);
    }
  });
  // Set only after change_row, so the lookup above still found the previous request's hold.
  text_owners_[index] = task.hold.get();
  return true;
}

uint64_t TaskTable::all_bytes() const {
  std::lock_guard lock(mutex_);
  return all_bytes_;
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
  all_bytes_ = 0;
  text_owners_.fill(nullptr);
}

TaskHold::~TaskHold() {
  // Gives back everything this hold counted, then clears the owner slot only if it still points
  // here, so a later admit never writes through this hold once it is gone.
  std::lock_guard lock(table_.mutex_);
  change(-static_cast<int64_t>(bytes_));
  if (has_task_row(task_id_)) {
    TaskHold*& owner = table_.text_owners_[static_cast<size_t>(task_id_ - 1)];
    if (owner == this) owner = nullptr;
  }
}

void TaskHold::add(uint64_t bytes) {
  std::lock_guard lock(table_.mutex_);
  change(static_cast<int64_t>(bytes));
}

void TaskHold::release(uint64_t bytes) {
  std::lock_guard lock(table_.mutex_);
  change(-static_cast<int64_t>(std::min(bytes, bytes_)));
}

uint64_t TaskHold::bytes() const {
  std::lock_guard lock(table_.mutex_);
  return bytes_;
}

void TaskHold::change(int64_t delta) {
  // A negative delta, cast to unsigned, wraps and so subtracts from bytes_.
  bytes_ += static_cast<uint64_t>(delta);
  if (!has_task_row(task_id_)) return;
  table_.change_row(static_cast<size_t>(task_id_ - 1), [&](TaskDetail& row) {
    // A row cleared under a living hold (tests) has nothing left to give back.
    const uint64_t gone = static_cast<uint64_t>(-std::min<int64_t>(delta, 0));
    // With delta -50 and live_bytes 20 (after a clear), live_bytes goes to 0 instead of wrapping.
    row.live_bytes = gone > row.live_bytes ? 0 : row.live_bytes + static_cast<uint64_t>(delta);
  });
}

}  // namespace velq::ai
