#pragma once
// An agent task as it travels from the "/agent" route through the agent
// consumer to the model calls, and the fixed table of task rows that the
// status routes report.
//
// Ownership: a task record is a std::shared_ptr<AgentTaskData> held by the
// queue and by every job that works on it; it goes away with the last
// reference. Its counts and prompts are written by one thread at a time (the
// consumer until it has queued the model calls, then the single model-call
// worker), so the record itself has no lock.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ai/agent_prompt.h"

namespace velq::ai {

class TaskHold;

inline constexpr const char* kChatTypePerFile = "PerFile";
inline constexpr const char* kChatTypeCollection = "Collection";

// Task statuses. Completed, Failed and Finished(...) are settled: a task
// stored with any other status was running when the service stopped.
inline constexpr const char* kStatusCompleted = "Completed";
inline constexpr const char* kStatusFailed = "Failed";
inline constexpr const char* kStatusWaiting = "Waiting";
// "Finished(<processed>/<papers>)": answered calls so far, more to come.
std::string finished_status(int32_t processed, int32_t papers);

// One paper of a task, as the request named it.
struct AgentProcessingDoc {
  std::string id;    // the reference manager's item key; the stored paper key
  std::string path;  // the paper's PDF file; may be empty
  // Display name; a queued record no longer holds it (its row does).
  std::string name;
};

struct AgentTaskData {
  int32_t task_id = 0;
  std::string publisher;
  std::string model;
  // The chat endpoint chosen from the publisher; empty for an unknown one.
  std::string endpoint;
  std::string api_key;
  std::string prompt;
  std::string chat_type = kChatTypePerFile;
  std::string collection_key;
  std::string collection_name;  // as the papers' names: not held once queued
  std::vector<AgentProcessingDoc> papers;
  // The model prompts: one per paper (per-file), or one. Those of a
  // per-file task share one question; each is emptied once its call ends.
  std::vector<AgentPrompt> prompts;
  int32_t processed_count = 0;  // model calls answered
  int32_t failed_count = 0;     // model calls failed
  std::string locale = "en-US";
  std::string status;
  // What this request holds beyond its task's row, counted in the task
  // table until the record goes; null for a record no table counts.
  std::unique_ptr<TaskHold> hold;
};

// One row of the task table: what the status routes report of a task.
struct TaskDetail {
  std::string publisher;
  std::string model;
  std::string prompt;
  int32_t selected_papers = 0;
  int32_t processed_papers = 0;
  bool per_file = true;
  std::string status;
  // Always the same length: entry i of both names the same paper.
  std::vector<std::string> paper_keys;
  std::vector<std::string> paper_names;
  // The bytes of every paper this id holds, over all its requests (see
  // paper_bytes); after a restart, those of the stored paper rows.
  uint64_t paper_bytes = 0;
  // The bytes the id's unfinished requests hold besides the row: texts a
  // later request replaced here, and their model prompts.
  uint64_t live_bytes = 0;
};

// The bytes of a task's papers: key, name and path of each, and the
// collection's key and name, all of which the database keeps per request.
uint64_t paper_bytes(const AgentTaskData& task);
// A task's papers and its texts (publisher, model, prompt): what a request
// adds to its task id.
uint64_t task_bytes(const AgentTaskData& task);
// What a task id's row holds: its papers and the texts of its row.
uint64_t held_bytes(const TaskDetail& row);
// All a task id holds: its row and its unfinished requests.
uint64_t id_bytes(const TaskDetail& row);

// Task ids that have a row.
inline constexpr int32_t kMaxTaskId = 1024;
constexpr bool has_task_row(int64_t task_id) { return task_id >= 1 && task_id <= kMaxTaskId; }

// The rows of task ids 1 to kMaxTaskId, and the id of the latest accepted
// task. Every access copies in or out under one mutex; callers never hold it
// across a database or model call (it is private, so they cannot). An id
// without a row is never read or written: accessors answer nullopt/false.
class TaskTable {
 public:
  std::optional<TaskDetail> row(int64_t task_id) const;
  // Rows first..last (ids), clamped to the ids that have rows.
  std::vector<TaskDetail> rows(int64_t first, int64_t last) const;
  // Runs change on the row under the table's lock; change must not block
  // or call back into the table.
  bool update(int64_t task_id, const std::function<void(TaskDetail&)>& change);

  // A new request of task.task_id, in one step under the lock: refuse sees
  // the row and what all ids hold together; when it answers true nothing
  // changes. Otherwise the row takes the request's texts and papers, and
  // task.hold (which must be set) owns those texts from then on: the texts
  // the row held before stay counted, on the hold of the request that still
  // holds them, until that request ends. False when refused or without a row.
  bool admit(const AgentTaskData& task, const std::function<bool(const TaskDetail& row, uint64_t all_bytes)>& refuse);

  // What all task ids hold together (id_bytes over every row).
  uint64_t all_bytes() const;
  bool set_status(int64_t task_id, const std::string& status);
  std::optional<std::string> status(int64_t task_id) const;

  int32_t max_taskid() const;
  void set_max_taskid(int32_t task_id);

  // Every row back to a new row and max_taskid to 0 (tests).
  void clear();

 private:
  friend class TaskHold;
  void change_row(size_t index, const std::function<void(TaskDetail&)>& change);  // REQUIRES: mutex_

  mutable std::mutex mutex_;  // guards everything below
  std::array<TaskDetail, kMaxTaskId> rows_{};
  int32_t max_taskid_ = 0;
  uint64_t all_bytes_ = 0;
  // The hold of the request whose texts each row holds, while it lives.
  std::array<TaskHold*, kMaxTaskId> text_owners_{};
};

// The bytes one accepted request holds beyond its task's row, counted in
// the row's live_bytes and in the table's total from when they are added
// until they are released or the hold goes (with the request's record).
class TaskHold {
 public:
  TaskHold(TaskTable& table, int32_t task_id) : table_(table), task_id_(task_id) {}
  ~TaskHold();
  TaskHold(const TaskHold&) = delete;
  TaskHold& operator=(const TaskHold&) = delete;

  void add(uint64_t bytes);
  // At most what the hold holds is released.
  void release(uint64_t bytes);
  uint64_t bytes() const;

 private:
  friend class TaskTable;
  void change(int64_t delta);  // REQUIRES: table_.mutex_

  TaskTable& table_;
  const int32_t task_id_;
  uint64_t bytes_ = 0;  // guarded by table_.mutex_
};

// The service's task table.
extern TaskTable all_tasks_status;

}  // namespace velq::ai
