#pragma once
// The agent database, <data root>/agent.sqlite: one row per task
// (agent_tasks_info) and one per paper of a task, or one per collection
// (agent_task_detail), so that tasks and answers survive a restart.
//
// One connection, sqlite_db, is shared by the HTTP threads, the agent
// consumer and the model-call worker. Every user holds its mutex
// (SqliteDb::lock() or a SqliteTransaction) for its whole sequence, from
// prepare to the statement's end, or BEGIN to COMMIT, and never while
// holding the task table's mutex (copy rows out first). Each model call
// writes its answer through a short-lived connection of its own; both kinds
// wait up to 5 s for the other's lock.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "ai/agent_request.h"
#include "ai/agent_task.h"
#include "common/sqlite_db.h"

namespace velq::ai {

inline constexpr const char* kAgentDbFileName = "agent.sqlite";
std::string agent_db_path(const std::string& data_root);

// Statement texts. Parameters are bound in the order of their "?".
namespace agent_sql {

inline constexpr std::string_view kCreateTaskTable =
    "CREATE TABLE IF NOT EXISTS agent_tasks_info ("
    "task_id INTEGER PRIMARY KEY NOT NULL, publisher TEXT NOT NULL, model TEXT NOT NULL, prompt TEXT NOT NULL, "
    "select_papers_num INT NOT NULL, processed_papers_num INT NOT NULL, chattype TEXT NOT NULL, "
    "status TEXT NOT NULL, create_time TEXT NOT NULL);";
inline constexpr std::string_view kCreatePaperTable =
    "CREATE TABLE IF NOT EXISTS agent_task_detail ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, task_id INT NOT NULL, paper_key TEXT NOT NULL, "
    "paper_name TEXT NOT NULL, paper_path TEXT NOT NULL, response_from_ai TEXT NOT NULL, status TEXT NOT NULL, "
    "is_response_sync BOOL);";
// The reload reads one row at a time and keeps each text only while it fits
// in its budget: a database written without the bounds must not make a
// start hold all of it.
inline constexpr std::string_view kReloadTasks =
    "SELECT task_id, publisher, model, prompt, status, select_papers_num, processed_papers_num, "
    "chattype = 'PerFile' FROM agent_tasks_info";
// The task table keeps no path, it only counts the bytes its task id holds.
inline constexpr std::string_view kReloadPapers =
    "SELECT task_id, paper_key, paper_name, length(CAST(paper_path AS BLOB)) FROM agent_task_detail ORDER BY id";
// An id used again after a restart stores the new task whole.
// task id, publisher, model, prompt, paper count, 0, chat type, status, time text
inline constexpr std::string_view kInsertTask =
    "INSERT INTO agent_tasks_info (task_id, publisher, model, prompt, select_papers_num, processed_papers_num, "
    "chattype, status, create_time) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(task_id) DO UPDATE SET "
    "publisher = excluded.publisher, model = excluded.model, prompt = excluded.prompt, "
    "select_papers_num = excluded.select_papers_num, processed_papers_num = excluded.processed_papers_num, "
    "chattype = excluded.chattype, status = excluded.status, create_time = excluded.create_time;";
// task id, key, name, path
inline constexpr std::string_view kInsertPaper =
    "INSERT INTO agent_task_detail (task_id, paper_key, paper_name, paper_path, response_from_ai, status, "
    "is_response_sync) VALUES (?, ?, ?, ?, '', 'start', false);";
// status, task id
inline constexpr std::string_view kSetTaskStatus = "UPDATE agent_tasks_info SET status = ? WHERE task_id = ?;";
// answer, "Finished", paper key, task id
inline constexpr std::string_view kStoreAnswer =
    "UPDATE agent_task_detail SET response_from_ai = ?, status = ? WHERE paper_key = ? AND task_id = ?;";
// "Failed", paper key, task id
inline constexpr std::string_view kMarkPaperFailed =
    "UPDATE agent_task_detail SET status = ? where paper_key = ? and task_id = ?;";
// processed count, task id
inline constexpr std::string_view kSetProcessedCount =
    "UPDATE agent_tasks_info SET processed_papers_num = ? WHERE task_id = ?;";
// task id, "Finished", 0
inline constexpr std::string_view kTaskAnswers =
    "SELECT id, paper_key, paper_path, response_from_ai FROM agent_task_detail WHERE task_id = ? AND status = ? "
    "AND is_response_sync = ?";
// "Finished", 0
inline constexpr std::string_view kAllAnswers =
    "SELECT id, task_id, paper_key, paper_path, response_from_ai FROM agent_task_detail WHERE status = ? AND "
    "is_response_sync = ?";
// 1, row id; inside one transaction for all ids of a request
inline constexpr std::string_view kMarkFetched = "UPDATE agent_task_detail SET is_response_sync = ? WHERE id = ?;";

// Nothing resumes a task or paper that was running when the service
// stopped: at start-up they are stored as failed.
inline constexpr std::string_view kFailInterruptedTasks =
    "UPDATE agent_tasks_info SET status = 'Failed' WHERE status NOT IN ('Completed', 'Failed') AND status NOT GLOB "
    "'Finished(*';";
inline constexpr std::string_view kFailInterruptedPapers =
    "UPDATE agent_task_detail SET status = 'Failed' WHERE status NOT IN ('Finished', 'Failed');";

}  // namespace agent_sql

// The shared connection. Start-up sets it before the HTTP server listens
// and never replaces it; null when the database could not be opened, so
// every user checks it.
extern std::shared_ptr<SqliteDb> sqlite_db;

// Opens (creating when missing) the database of data_root, creates the two
// tables, stores interrupted tasks and papers as "Failed", and reloads the
// stored tasks and their papers into table (rows of ids without a row are
// skipped). Every id counts the bytes of its stored rows as it did when they
// were written; their texts are read back, in stored order, while they fit
// in text_budget together, and later ones are left empty (logged). Returns
// null when the file cannot be opened (logged), or the reload cannot run;
// the tables' creation failing is logged and not fatal.
std::shared_ptr<SqliteDb> open_agent_database(const std::string& data_root, TaskTable& table,
                                              uint64_t text_budget = kDefaultMaxAllTasksBytes);

// The start-up step: open_agent_database into sqlite_db and all_tasks_status.
void init_agent_database(const std::string& data_root, uint64_t text_budget = kDefaultMaxAllTasksBytes);

// Writes a new task row (or replaces the row of a reused id) and its paper
// rows in one transaction: one row per paper for "PerFile", one for a
// "Collection" with a key, none otherwise. create_time is the local time
// text "YYYY-MM-DD HH:MM:SS". False (logged) when db is null or anything was
// not written.
bool persist_task_info(SqliteDb* db, const AgentTaskData& task, const std::string& create_time);
// On sqlite_db, at the local time now.
bool persist_task_info(const AgentTaskData& task);

// Stores status as the task's status; false (logged) when db is null or the
// update failed. Callers set the task table's row first.
bool update_agent_tasks_status(SqliteDb* db, int32_t task_id, const std::string& status);
// On sqlite_db.
bool update_agent_tasks_status(int32_t task_id, const std::string& status);

}  // namespace velq::ai
