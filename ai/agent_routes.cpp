#include "ai/agent_routes.h"

#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "ai/agent_db.h"
#include "ai/agent_json.h"
#include "ai/agent_request.h"
#include "common/json_util.h"
#include "platform/local_time.h"

namespace velq::ai {
namespace {

using nlohmann::json;

json reply(int code, std::string message) { return {{"Code", code}, {"Message", std::move(message)}}; }

// The library's error text without the body excerpt, also on standard output.
std::string logged_error_text(const std::exception& e) {
  std::string text = without_last_read(e.what());
  std::cout << text << std::endl;
  return text;
}

// An empty list is null in replies.
json list_or_null(json list) { return list.empty() ? json(nullptr) : std::move(list); }

TaskDetail row_or_empty(const TaskTable& table, int64_t task_id) {
  if (!has_task_row(task_id)) return {};
  return table.row(task_id).value_or(TaskDetail{});
}

std::shared_ptr<AgentTaskData> make_task(const AgentRoutesContext& context, AgentRequest request) {
  auto task = std::make_shared<AgentTaskData>();
  task->task_id = request.task_id;
  task->publisher = std::move(request.publisher);
  task->model = std::move(request.model);
  task->endpoint = endpoint_for_publisher(context.endpoints, task->publisher);
  task->api_key = std::move(request.api_key);
  task->prompt = std::move(request.prompt);
  task->chat_type = std::move(request.chat_type);
  task->collection_key = std::move(request.collection_key);
  task->collection_name = std::move(request.collection_name);
  task->locale = std::move(request.locale);
  task->status = kStatusWaiting;
  task->papers.reserve(request.docs.size());
  for (AgentRequestDoc& doc : request.docs)
    task->papers.push_back({std::move(doc.id), std::move(doc.path), std::move(doc.name)});
  task->hold = std::make_unique<TaskHold>(*context.table, task->task_id);
  return task;
}

// The accepted task is in the row, the database and the queue; a refusal
// is answered.
std::optional<json> admit_agent_request(const AgentRoutesContext& context, std::string_view body) {
  AgentRequestCheck check = check_agent_request(body);
  if (!check.request) {
    if (check.code == 407) std::cout << check.message << std::endl;
    return reply(check.code, check.message);
  }
  std::shared_ptr<AgentTaskData> task = make_task(context, std::move(*check.request));

  // Tested and written under the table's lock in one step: two requests at
  // once cannot both pass the bounds.
  const uint64_t adding_bytes = task_bytes(*task);
  std::optional<json> refusal;
  context.table->admit(*task, [&](const TaskDetail& row, uint64_t all_bytes) {
    const size_t held = row.paper_keys.size();
    if (held + task->papers.size() > kMaxTaskPapers) {
      refusal = reply(kTooManyPapersCode, too_many_papers_message(held, task->papers.size()));
      return true;
    }
    // Everything the id holds counts, its queued requests' own texts too.
    const uint64_t held_before = id_bytes(row);
    if (adding_bytes > context.max_task_bytes || held_before > context.max_task_bytes - adding_bytes) {
      refusal = reply(kTooManyPapersCode, too_many_bytes_message(context.max_task_bytes, held_before, adding_bytes));
      return true;
    }
    if (adding_bytes > context.max_all_tasks_bytes || all_bytes > context.max_all_tasks_bytes - adding_bytes) {
      refusal = reply(kTooManyPapersCode,
                      too_many_all_tasks_bytes_message(context.max_all_tasks_bytes, all_bytes, adding_bytes));
      return true;
    }
    return false;
  });
  if (refusal) return refusal;
  context.table->set_max_taskid(task->task_id);
  // Stored before it is queued and before the reply: a task the client was
  // told about is in the database. A failed write is logged there; the task
  // still runs, as it does without a database.
  persist_task_info(context.db.get(), *task, platform::local_timestamp_now());
  // Nothing after this reads the names: the row keeps them, and the queued
  // record would otherwise hold them a second time until the task ends.
  for (AgentProcessingDoc& paper : task->papers) std::string().swap(paper.name);
  std::string().swap(task->collection_name);
  context.queue->push(std::move(task));
  return std::nullopt;
}

// Row of an answer: the columns both answer queries share.
struct StoredAnswer {
  int64_t id = 0;
  int64_t task_id = 0;
  std::string paper_key;
  std::string paper_path;
  std::string response;
};

}  // namespace

json agent_route(const AgentRoutesContext& context, std::string_view body) {
  const std::optional<json> refusal = admit_agent_request(context, body);
  return refusal ? *refusal : reply(200, "Agent receive and processing data!");
}

json get_all_agent_tasks_route(const AgentRoutesContext& context) {
  const int32_t last = context.table->max_taskid();
  json tasks = json::array();
  // One row copied out at a time: the reply is the one whole copy of what
  // the tasks hold.
  for (int32_t i = 0; i < last; ++i) {
    std::optional<TaskDetail> copied = context.table->row(i + 1);
    if (!copied) break;
    TaskDetail& row = *copied;
    json papers = json::array();
    for (size_t p = 0; p < row.paper_keys.size() && p < row.paper_names.size(); ++p)
      papers.push_back({{"PaperKey", std::move(row.paper_keys[p])}, {"PaperName", std::move(row.paper_names[p])}});
    tasks.push_back({{"TaskId", static_cast<int64_t>(i) + 1},
                     {"Status", std::move(row.status)},
                     {"Publisher", std::move(row.publisher)},
                     {"Model", std::move(row.model)},
                     {"Prompt", std::move(row.prompt)},
                     {"Papers", list_or_null(std::move(papers))}});
  }
  json out = reply(200, "Success!");
  out["TaskStatus"] = list_or_null(std::move(tasks));
  out["TotalTasks"] = last;
  return out;
}

json get_ai_results_by_task_id_route(const AgentRoutesContext& context, std::string_view body) {
  int64_t taskId = 0;
  try {
    const json request = parse_request_body(body);
    if (!request.is_object() || !request.contains("taskid")) return reply(400, "taskid field is required!");
    taskId = json_integer(request["taskid"]);
  } catch (const json::exception& e) {
    return reply(402, logged_error_text(e));
  }

  const TaskDetail row = row_or_empty(*context.table, taskId);
  json out = {{"TaskId", taskId}, {"Publisher", row.publisher}, {"Model", row.model}, {"Prompt", row.prompt}};
  json results = json::array();
  if (has_task_row(taskId)) {
    if (!context.db) {
      std::cerr << "6666Failed to prepare statement: the agent database is not open" << std::endl;
      out.update(reply(201, "SELECT DB failed!"));
      return out;
    }
    auto lock = context.db->lock();
    std::optional<SqliteStatement> answers;
    try {
      answers.emplace(context.db->prepare(agent_sql::kTaskAnswers));
    } catch (const SqliteError& e) {
      std::cerr << "6666Failed to prepare statement: " << e.what() << std::endl;
      out.update(reply(201, "SELECT DB failed!"));
      return out;
    }
    try {
      answers->bind(1, taskId);
      answers->bind(2, "Finished");
      answers->bind(3, 0);
      while (answers->step()) {
        std::string response = answers->column_text(3);
        if (response.empty()) continue;
        results.push_back({{"PaperKey", answers->column_text(1)},
                           {"PaperPath", answers->column_text(2)},
                           {"ResponseFromAI", std::move(response)}});
      }
    } catch (const SqliteError& e) {
      // The rows read so far are answered.
      std::cerr << "Error during statement execution: " << e.what() << std::endl;
    }
  }
  out.update(reply(200, "Success!"));
  out["TotalNotes"] = results.size();
  out["AIResults"] = list_or_null(std::move(results));
  return out;
}

json get_status_by_task_ids_route(const AgentRoutesContext& context, std::string_view body) {
  std::vector<int64_t> ids;
  try {
    const json request = parse_request_body(body);
    if (!request.is_object() || !request.contains("taskids")) return reply(400, "taskids field is required!");
    const json& taskIds = request["taskids"];
    if (taskIds.is_array())
      for (const json& id : taskIds) ids.push_back(json_integer(id));
  } catch (const json::exception& e) {
    return reply(402, logged_error_text(e));
  }
  json statuses = json::array();
  for (int64_t id : ids) {
    std::string status = has_task_row(id) ? context.table->status(id).value_or("") : "";
    statuses.push_back({{"Status", std::move(status)}, {"TaskId", id}});
  }
  json out = reply(200, "Success!");
  out["TaskStatus"] = list_or_null(std::move(statuses));
  return out;
}

json sync_note_generated_from_ai_route(const AgentRoutesContext& context) {
  if (!context.db) {
    std::cerr << "6666Failed to prepare statement: the agent database is not open" << std::endl;
    return reply(201, "SELECT DB failed!");
  }
  std::vector<StoredAnswer> answers;
  {
    auto lock = context.db->lock();
    std::optional<SqliteStatement> query;
    try {
      query.emplace(context.db->prepare(agent_sql::kAllAnswers));
    } catch (const SqliteError& e) {
      std::cerr << "6666Failed to prepare statement: " << e.what() << std::endl;
      return reply(201, "SELECT DB failed!");
    }
    try {
      query->bind(1, "Finished");
      query->bind(2, 0);
      while (query->step()) {
        StoredAnswer a{query->column_int64(0), query->column_int64(1), query->column_text(2), query->column_text(3),
                       query->column_text(4)};
        if (!a.response.empty()) answers.push_back(std::move(a));
      }
    } catch (const SqliteError& e) {
      std::cerr << "Error during statement execution: " << e.what() << std::endl;
    }
  }
  // The task rows are read after the database lock is let go: the two locks
  // are never held together.
  json results = json::array();
  for (StoredAnswer& a : answers) {
    const TaskDetail row = row_or_empty(*context.table, a.task_id);
    results.push_back({{"Id", a.id},
                       {"TaskId", a.task_id},
                       {"Publisher", row.publisher},
                       {"Model", row.model},
                       {"Prompt", row.prompt},
                       {"PaperKey", std::move(a.paper_key)},
                       {"PaperPath", std::move(a.paper_path)},
                       {"ResponseFromAI", std::move(a.response)}});
  }
  json out = reply(200, "Success!");
  out["TotalNotes"] = results.size();
  out["AIResults"] = list_or_null(std::move(results));
  return out;
}

std::optional<json> update_sync_note_status_route(const AgentRoutesContext& context, std::string_view body) {
  std::vector<int64_t> ids;
  try {
    const json request = parse_request_body(body);
    if (!request.is_object() || !request.contains("ids") || !request["ids"].is_array()) return std::nullopt;
    // Every id before the transaction: a bad one marks nothing.
    for (const json& id : request["ids"]) ids.push_back(json_integer(id));
  } catch (const json::exception&) {
    return reply(201, "Parse json!");
  }
  if (!context.db) {
    std::cerr << "Prepare failed: the agent database is not open" << std::endl;
    return std::nullopt;
  }
  try {
    // Holds the connection's mutex from BEGIN to COMMIT, so no other
    // thread's statement runs inside it; leaving early rolls it back.
    SqliteTransaction transaction(*context.db);
    std::optional<SqliteStatement> mark;
    try {
      mark.emplace(context.db->prepare(agent_sql::kMarkFetched));
    } catch (const SqliteError& e) {
      std::cerr << "Prepare failed: " << e.what() << std::endl;
      return std::nullopt;
    }
    for (int64_t id : ids) {
      try {
        mark->bind(1, 1);
        mark->bind(2, id);
        mark->step();
      } catch (const SqliteError& e) {
        std::cerr << "Update failed: " << e.what() << std::endl;
      }
      mark->reset();
    }
    mark.reset();
    transaction.commit();
  } catch (const SqliteError& e) {
    std::cerr << "Update failed: " << e.what() << std::endl;
    return std::nullopt;
  }
  return reply(200, "update agent_task_detail is_response_sync success!");
}

}  // namespace velq::ai
