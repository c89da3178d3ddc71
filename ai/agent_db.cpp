/*
 * Opens the agent SQLite database, reloads its stored tasks and papers into the in-memory task
 * table at start-up, and writes new tasks and status changes. Opening creates the two tables and
 * stores interrupted tasks and papers as failed in one transaction. It then reads rows into local
 * vectors under the connection's lock and applies them to the table only after that lock is
 * released, so the two locks are never held together. The texts read back share one byte budget,
 * while the byte counts always follow the stored sizes.
 */
#include "ai/agent_db.h"

#include <algorithm>
#include <iostream>
#include <vector>

#include "platform/local_time.h"

namespace velq::ai {

std::shared_ptr<SqliteDb> sqlite_db;

namespace {

// Rows copied out while the database lock is held; they are applied to the task table after it is
// released.
struct StoredTask {
  int64_t task_id = 0;
  TaskDetail row;
};

struct StoredPaper {
  int64_t task_id = 0;
  // Stored sizes, read before the budget check, so the counts stay right even when the text itself
  // is left out.
  uint64_t key_bytes = 0;
  uint64_t name_bytes = 0;
  uint64_t path_bytes = 0;
  std::string key;
  std::string name;
};

// The text of column when its bytes fit in what is left of the budget
// (taken from it), else "" and one more text left out.
std::string text_within(const SqliteStatement& select, int column, uint64_t& left, size_t& left_out) {
  // Example: with 10 bytes left, a 4-byte text is kept and leaves 6. A 7-byte text after it is
  // dropped and counted in left_out, and the 6 bytes stay for later, shorter texts.
  const uint64_t bytes = select.column_text_bytes(column);
  if (bytes > left) {
    ++left_out;
    return {};
  }
  left -= bytes;
  return select.column_text(column);
}

void create_table(SqliteDb& db, std::string_view sql, const char* name) {
  try {
    auto lock = db.lock();
    db.exec(sql);
    // With IF NOT EXISTS the statement can run at every start; an error is only logged, so the
    // reload still tries.
    std::cout << "Table " << name << " created successfully (or already existed)." << std::endl;
  } catch (const SqliteError& e) {
    std::cerr << "SQL error: " << e.what() << std::endl;
  }
}

// Returns false when the reload could not run.
bool reload_tasks(SqliteDb& db, TaskTable& table, uint64_t text_budget) {
  std::vector<StoredTask> tasks;
  std::vector<StoredPaper> papers;
  int64_t failed_tasks = 0;
  int64_t failed_papers = 0;
  try {
    {
      // Both updates commit together or neither does.
      SqliteTransaction tx(db);
      db.exec(agent_sql::kFailInterruptedTasks);
      // changes() is read right after each statement, so each count covers only that statement's
      // rows.
      failed_tasks = db.changes();
      db.exec(agent_sql::kFailInterruptedPapers);
      failed_papers = db.changes();
      tx.commit();
    }
    if (failed_tasks > 0 || failed_papers > 0)
      std::cout << "Agent tasks interrupted by the last stop are stored as Failed: " << failed_tasks << " tasks, "
                << failed_papers << " papers" << std::endl;
  } catch (const SqliteError& e) {
    // The reload still shows them; only their stored status stays.
    std::cerr << "Cannot mark interrupted agent tasks as Failed: " << e.what() << std::endl;
  }
  size_t skipped = 0;
  size_t left_out = 0;
  try {
    auto lock = db.lock();
    // One budget spans both queries: task texts are read first and so take precedence over paper
    // texts.
    uint64_t left = text_budget;
    SqliteStatement select_tasks = db.prepare(agent_sql::kReloadTasks);
    while (select_tasks.step()) {
      StoredTask t;
      t.task_id = select_tasks.column_int64(0);
      if (!has_task_row(t.task_id)) {
        ++skipped;
        continue;
      }
      std::string* into[] = {&t.row.publisher, &t.row.model, &t.row.prompt, &t.row.status};
      // Select columns 1 to 4 are publisher, model, prompt and status, in that order.
      for (int k = 0; k < 4; ++k) *into[k] = text_within(select_tasks, k + 1, left, left_out);
      t.row.selected_papers = static_cast<int32_t>(select_tasks.column_int64(5));
      t.row.processed_papers = static_cast<int32_t>(select_tasks.column_int64(6));
      // Column 7 is the comparison chattype = 'PerFile', so it reads 1 or 0.
      t.row.per_file = select_tasks.column_int64(7) != 0;
      tasks.push_back(std::move(t));
    }
    SqliteStatement select_papers = db.prepare(agent_sql::kReloadPapers);
    while (select_papers.step()) {
      StoredPaper p;
      p.task_id = select_papers.column_int64(0);
      if (!has_task_row(p.task_id)) {
        ++skipped;
        continue;
      }
      p.key_bytes = select_papers.column_text_bytes(1);
      p.name_bytes = select_papers.column_text_bytes(2);
      // Only the path's byte length is selected, never its text; a negative value is clamped to 0
      // before the unsigned cast.
      p.path_bytes = static_cast<uint64_t>(std::max<int64_t>(select_papers.column_int64(3), 0));
      p.key = text_within(select_papers, 1, left, left_out);
      p.name = text_within(select_papers, 2, left, left_out);
      papers.push_back(std::move(p));
    }
  } catch (const SqliteError& e) {
    std::cerr << "6666Failed to prepare statement: " << e.what() << std::endl;
    return false;
  }

  // The database lock is released: the table's rows are written under the
  // table's own lock only.
  for (auto& t : tasks) table.update(t.task_id, [&](TaskDetail& row) { row = std::move(t.row); });
  for (auto& p : papers) {
    table.update(p.task_id, [&](TaskDetail& row) {
      // Counted as stored, also when the texts were left out.
      row.paper_bytes += p.key_bytes + p.name_bytes + p.path_bytes;
      row.paper_keys.push_back(std::move(p.key));
      row.paper_names.push_back(std::move(p.name));
    });
  }
  if (left_out > 0)
    std::cout << "Left out " << left_out << " stored agent task texts past the " << text_budget
              << " bytes all tasks may hold" << std::endl;
  if (skipped > 0)
    std::cout << "Skipped " << skipped << " stored agent task rows whose task id is not between 1 and " << kMaxTaskId
              << std::endl;
  return true;
}

}  // namespace

std::string agent_db_path(const std::string& data_root) { return data_root + "/" + kAgentDbFileName; }

std::shared_ptr<SqliteDb> open_agent_database(const std::string& data_root, TaskTable& table, uint64_t text_budget) {
  std::shared_ptr<SqliteDb> db;
  try {
    db = std::make_shared<SqliteDb>(agent_db_path(data_root));
  } catch (const SqliteError& e) {
    std::cerr << "Can't open database: " << e.what() << std::endl;
    return nullptr;
  }
  std::cout << "Open database successfully" << std::endl;
  create_table(*db, agent_sql::kCreateTaskTable, "agent_tasks_info");
  create_table(*db, agent_sql::kCreatePaperTable, "agent_task_detail");
  // On a failed reload the connection is dropped and null is returned.
  if (!reload_tasks(*db, table, text_budget)) return nullptr;
  return db;
}

void init_agent_database(const std::string& data_root, uint64_t text_budget) {
  sqlite_db = open_agent_database(data_root, all_tasks_status, text_budget);
}

bool persist_task_info(SqliteDb* db, const AgentTaskData& task, const std::string& create_time) {
  if (db == nullptr) {
    std::cerr << "sqlite_db is null!" << std::endl;
    return false;
  }
  bool all_written = true;
  try {
    // The task row and all its paper rows are written in one transaction.
    SqliteTransaction tx(*db);
    {
      SqliteStatement insert_task = db->prepare(agent_sql::kInsertTask);
      insert_task.bind(1, task.task_id);
      insert_task.bind(2, task.publisher);
      insert_task.bind(3, task.model);
      insert_task.bind(4, task.prompt);
      insert_task.bind(5, static_cast<int64_t>(task.papers.size()));
      // The processed count of a new task starts at 0.
      insert_task.bind(6, 0);
      insert_task.bind(7, task.chat_type);
      insert_task.bind(8, task.status);
      insert_task.bind(9, create_time);
      insert_task.step();
    }
    // Each paper insert catches its own error, so the other papers are still written and the
    // transaction still commits; only the result turns false.
    auto insert_paper = [&](const std::string& key, const std::string& name, const std::string& path) {
      try {
        SqliteStatement insert = db->prepare(agent_sql::kInsertPaper);
        insert.bind(1, task.task_id);
        insert.bind(2, key);
        insert.bind(3, name);
        insert.bind(4, path);
        insert.step();
      } catch (const SqliteError& e) {
        std::cerr << "Execution failed: " << e.what() << std::endl;
        all_written = false;
      }
    };
    if (task.chat_type == kChatTypeCollection) {
      // A collection is stored as a single paper row whose path text is "Collection", and only
      // when it has a key.
      if (!task.collection_key.empty()) insert_paper(task.collection_key, task.collection_name, "Collection");
    } else if (task.chat_type == kChatTypePerFile) {
      for (const auto& paper : task.papers) insert_paper(paper.id, paper.name, paper.path);
    }
    tx.commit();
  } catch (const SqliteError& e) {
    std::cerr << "Execution failed: " << e.what() << std::endl;
    return false;
  }
  return all_written;
}

bool persist_task_info(const AgentTaskData& task) {
  return persist_task_info(sqlite_db.get(), task, platform::local_timestamp_now());
}

bool update_agent_tasks_status(SqliteDb* db, int32_t task_id, const std::string& status) {
  if (db == nullptr) {
    std::cerr << "sqlite_db is null!" << std::endl;
    return false;
  }
  try {
    auto lock = db->lock();
    SqliteStatement update = db->prepare(agent_sql::kSetTaskStatus);
    update.bind(1, status);
    update.bind(2, task_id);
    update.step();
    // A task id with no row updates 0 rows and still returns true.
    std::cout << "Update successful. Rows modified: " << db->changes() << std::endl;
    return true;
  } catch (const SqliteError& e) {
    std::cerr << "Execution failed: " << e.what() << std::endl;
    return false;
  }
}

bool update_agent_tasks_status(int32_t task_id, const std::string& status) {
  return update_agent_tasks_status(sqlite_db.get(), task_id, status);
}

}  // namespace velq::ai
