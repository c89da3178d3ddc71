// The agent database: its tables, what a new task writes, and what a restart
// reloads into the task table.

#include "ai/agent_db.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "ai/agent_db_rows.h"
#include "ai/agent_task_queue.h"
#include "support/temp_dir.h"

namespace {

using namespace velq::ai;
using velq::test::sql_exec;
using velq::test::sql_rows;
using velq::test::SqlRows;

// Papers are given as {key, path, name}; the rows checked below show each field's column. Status
// starts as Waiting, and publisher, model and prompt are fixed so stored rows can be compared as
// text.
AgentTaskData make_task(int32_t id, std::string chat_type, std::vector<AgentProcessingDoc> papers) {
  AgentTaskData t;
  t.task_id = id;
  t.publisher = "OpenAI";
  t.model = "gpt-x";
  t.prompt = "What is it about?";
  t.chat_type = std::move(chat_type);
  t.papers = std::move(papers);
  t.status = kStatusWaiting;
  return t;
}

// Each test gets a fresh temporary root, and table_ is the TaskTable that open() loads stored
// tasks into.
class AgentDbTest : public ::testing::Test {
 protected:
  std::string path() const { return agent_db_path(root_.str()); }
  // Returns a null pointer when the database cannot be opened, which
  // UnopenableDatabaseLeavesNoConnection relies on.
  std::shared_ptr<velq::SqliteDb> open() { return open_agent_database(root_.str(), table_); }

  velq::test::TempDir root_;
  TaskTable table_;
};

TEST_F(AgentDbTest, FreshRootCreatesBothTablesAsDeclared) {
  ASSERT_TRUE(open());
  // name, declared type, not null, primary key
  EXPECT_EQ(sql_rows(path(), "SELECT name, type, \"notnull\", pk FROM pragma_table_info('agent_tasks_info')"),
            (SqlRows{{"task_id", "INTEGER", "1", "1"},
                     {"publisher", "TEXT", "1", "0"},
                     {"model", "TEXT", "1", "0"},
                     {"prompt", "TEXT", "1", "0"},
                     {"select_papers_num", "INT", "1", "0"},
                     {"processed_papers_num", "INT", "1", "0"},
                     {"chattype", "TEXT", "1", "0"},
                     {"status", "TEXT", "1", "0"},
                     {"create_time", "TEXT", "1", "0"}}));
  EXPECT_EQ(sql_rows(path(), "SELECT name, type, \"notnull\", pk FROM pragma_table_info('agent_task_detail')"),
            (SqlRows{{"id", "INTEGER", "1", "1"},
                     {"task_id", "INT", "1", "0"},
                     {"paper_key", "TEXT", "1", "0"},
                     {"paper_name", "TEXT", "1", "0"},
                     {"paper_path", "TEXT", "1", "0"},
                     {"response_from_ai", "TEXT", "1", "0"},
                     {"status", "TEXT", "1", "0"},
                     {"is_response_sync", "BOOL", "0", "0"}}));
  // AUTOINCREMENT in the stored DDL means detail ids are never handed out again after rows are
  // deleted.
  auto ddl = sql_rows(path(), "SELECT sql FROM sqlite_master WHERE name = 'agent_task_detail'");
  ASSERT_EQ(ddl.size(), 1u);
  EXPECT_NE(ddl[0][0].find("AUTOINCREMENT"), std::string::npos);
  // Rows for ids 1 to 1024 always exist; an empty status means nothing was loaded from the fresh
  // file.
  EXPECT_EQ(table_.row(1)->status, "");
  // A second open of the same file keeps it as it is.
  EXPECT_TRUE(open());
}

// A per-file task writes one task row, where select_papers_num is the paper count and processed is
// 0. It also writes one detail row per paper, in order, each with status "start", an empty answer
// and is_response_sync 0. An empty path is stored as "".
TEST_F(AgentDbTest, NewTaskWritesItsTaskRowAndPaperRows) {
  auto db = open();
  ASSERT_TRUE(db);
  auto per_file = make_task(3, kChatTypePerFile, {{"K1", "/p/1.pdf", "One"}, {"K2", "", "Two"}, {"K3", "/p/3.pdf", "Three"}});
  EXPECT_TRUE(persist_task_info(db.get(), per_file, "2025-03-07 14:05:09"));
  EXPECT_EQ(sql_rows(path(), "SELECT * FROM agent_tasks_info"),
            (SqlRows{{"3", "OpenAI", "gpt-x", "What is it about?", "3", "0", "PerFile", "Waiting",
                      "2025-03-07 14:05:09"}}));
  EXPECT_EQ(sql_rows(path(), "SELECT id, task_id, paper_key, paper_name, paper_path, response_from_ai, status, "
                             "is_response_sync FROM agent_task_detail ORDER BY id"),
            (SqlRows{{"1", "3", "K1", "One", "/p/1.pdf", "", "start", "0"},
                     {"2", "3", "K2", "Two", "", "", "start", "0"},
                     {"3", "3", "K3", "Three", "/p/3.pdf", "", "start", "0"}}));

  // The paper rows by chat type: a collection's key stands for its papers.
  struct Case {
    const char* name;
    AgentTaskData task;
    // The expected detail rows for this case only, selected by task id.
    SqlRows papers;  // paper_key, paper_name, paper_path
  } cases[] = {
      {"collection with key",
       [] {
         auto t = make_task(4, kChatTypeCollection, {{"K1", "/p/1.pdf", "One"}});
         t.collection_key = "COLL";
         t.collection_name = "My collection";
         return t;
       }(),
       {{"COLL", "My collection", "Collection"}}},
      {"collection without key", make_task(5, kChatTypeCollection, {{"K1", "/p/1.pdf", "One"}}), {}},
      {"other chat type", make_task(6, "Summary", {{"K1", "/p/1.pdf", "One"}}), {}},
      {"per-file without papers", make_task(7, kChatTypePerFile, {}), {}},
  };
  // select_papers_num always counts the papers given. Only a collection with a key writes a detail
  // row, holding the collection key, the collection name and the literal path "Collection", and no
  // row for its papers.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(persist_task_info(db.get(), c.task, "2025-03-07 14:05:09"));
    const std::string id = std::to_string(c.task.task_id);
    EXPECT_EQ(sql_rows(path(), "SELECT chattype, select_papers_num FROM agent_tasks_info WHERE task_id = " + id),
              (SqlRows{{c.task.chat_type, std::to_string(c.task.papers.size())}}));
    EXPECT_EQ(sql_rows(path(), "SELECT paper_key, paper_name, paper_path FROM agent_task_detail WHERE task_id = " + id),
              c.papers);
  }
  // A null connection is refused with false rather than dereferenced.
  EXPECT_FALSE(persist_task_info(nullptr, per_file, "2025-03-07 14:05:09"));
}

// Reusing an id replaces the task row with the new task, status Waiting again and count 2. The old
// task's detail row for A stays, and B and C are added after it.
TEST_F(AgentDbTest, ReusedIdStoresTheNewTaskAndAppendsItsPapers) {
  auto db = open();
  ASSERT_TRUE(db);
  ASSERT_TRUE(persist_task_info(db.get(), make_task(9, kChatTypePerFile, {{"A", "/a.pdf", "a"}}), "2025-01-01 00:00:00"));
  ASSERT_TRUE(update_agent_tasks_status(db.get(), 9, "Completed"));
  auto again = make_task(9, kChatTypePerFile, {{"B", "/b.pdf", "b"}, {"C", "/c.pdf", "c"}});
  again.publisher = "Claude";
  again.model = "claude-x";
  again.prompt = "Second question";
  ASSERT_TRUE(persist_task_info(db.get(), again, "2025-02-02 10:00:00"));
  EXPECT_EQ(sql_rows(path(), "SELECT * FROM agent_tasks_info"),
            (SqlRows{{"9", "Claude", "claude-x", "Second question", "2", "0", "PerFile", "Waiting",
                      "2025-02-02 10:00:00"}}));
  EXPECT_EQ(sql_rows(path(), "SELECT paper_key FROM agent_task_detail ORDER BY id"), (SqlRows{{"A"}, {"B"}, {"C"}}));
}

// An update changes only the row with the given id.
TEST_F(AgentDbTest, StatusUpdatesReachOnlyTheirTask) {
  auto db = open();
  ASSERT_TRUE(db);
  ASSERT_TRUE(persist_task_info(db.get(), make_task(1, kChatTypePerFile, {}), "t"));
  ASSERT_TRUE(persist_task_info(db.get(), make_task(2, kChatTypePerFile, {}), "t"));
  EXPECT_TRUE(update_agent_tasks_status(db.get(), 2, "Parsing and Searching"));
  EXPECT_EQ(sql_rows(path(), "SELECT task_id, status FROM agent_tasks_info ORDER BY task_id"),
            (SqlRows{{"1", "Waiting"}, {"2", "Parsing and Searching"}}));
  // As with persist_task_info, a null connection gives false.
  EXPECT_FALSE(update_agent_tasks_status(nullptr, 2, "Completed"));
}

// Rows are written straight into the file as an earlier run would have left them. They include ids
// 0 and 1025, which are outside the table's 1 to 1024 range, and id 6, which has no rows at all.
TEST_F(AgentDbTest, RestartReloadsStoredTasksAndFailsInterruptedOnes) {
  {
    auto db = open();
    ASSERT_TRUE(db);
  }
  // Rows as an earlier run left them, ids without a table row included.
  sql_exec(path(),
           "INSERT INTO agent_tasks_info VALUES "
           "(1, 'OpenAI', 'm1', 'p1', 2, 2, 'PerFile', 'Completed', 't'),"
           "(2, 'Gemini', 'm2', 'p2', 3, 1, 'Collection', 'Finished(1/3)', 't'),"
           "(3, 'Claude', 'm3', 'p3', 1, 0, 'Collection', 'Asking Claude', 't'),"
           "(4, 'Qwen', 'm4', 'p4', 1, 0, 'PerFile', 'Waiting', 't'),"
           "(5, 'Kimi', 'm5', 'p5', 1, 0, 'PerFile', 'Failed', 't'),"
           "(0, 'X', 'm', 'p', 0, 0, 'PerFile', 'Completed', 't'),"
           "(1025, 'X', 'm', 'p', 0, 0, 'PerFile', 'Completed', 't');"
           "INSERT INTO agent_task_detail (task_id, paper_key, paper_name, paper_path, response_from_ai, status, "
           "is_response_sync) VALUES "
           "(1, 'K1', 'One', '/1.pdf', 'answer', 'Finished', 1),"
           "(1, 'K2', 'Two', '/2.pdf', '', 'Failed', 0),"
           "(2, 'COLL', 'Coll name', 'Collection', '', 'start', 0),"
           "(1025, 'KX', 'X', '/x.pdf', '', 'start', 0);");
  // Set to 0 before the open, so the check below shows that loading stored ids does not raise it.
  table_.set_max_taskid(0);
  auto db = open();
  ASSERT_TRUE(db);

  struct Case {
    int32_t id;
    const char* publisher;
    const char* status;
    int32_t selected, processed;
    bool per_file;
    std::vector<std::string> keys, names;
  } cases[] = {
      {1, "OpenAI", "Completed", 2, 2, true, {"K1", "K2"}, {"One", "Two"}},
      {2, "Gemini", "Finished(1/3)", 3, 1, false, {"COLL"}, {"Coll name"}},
      // Running when the service stopped: nothing resumes it.
      {3, "Claude", "Failed", 1, 0, false, {}, {}},
      {4, "Qwen", "Failed", 1, 0, true, {}, {}},
      {5, "Kimi", "Failed", 1, 0, true, {}, {}},
      {6, "", "", 0, 0, true, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto row = table_.row(c.id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->publisher, c.publisher);
    EXPECT_EQ(row->status, c.status);
    EXPECT_EQ(row->selected_papers, c.selected);
    EXPECT_EQ(row->processed_papers, c.processed);
    EXPECT_EQ(row->per_file, c.per_file);
    EXPECT_EQ(row->paper_keys, c.keys);
    EXPECT_EQ(row->paper_names, c.names);
  }
  // Ids 0 and 1025 have no table rows, so their stored rows are not loaded, although 1025's
  // "start" detail row is still marked Failed below.
  EXPECT_FALSE(table_.row(0));
  EXPECT_FALSE(table_.row(1025));
  EXPECT_EQ(table_.max_taskid(), 0);
  // The interrupted ones are stored as failed too; settled rows keep theirs.
  EXPECT_EQ(sql_rows(path(), "SELECT task_id, status FROM agent_tasks_info WHERE task_id BETWEEN 1 AND 5 ORDER BY "
                             "task_id"),
            (SqlRows{{"1", "Completed"}, {"2", "Finished(1/3)"}, {"3", "Failed"}, {"4", "Failed"}, {"5", "Failed"}}));
  // Every detail row still at "start" is stored as Failed, including those of tasks the table does
  // not hold. Settled papers keep their status.
  EXPECT_EQ(sql_rows(path(), "SELECT paper_key, status FROM agent_task_detail ORDER BY id"),
            (SqlRows{{"K1", "Finished"}, {"K2", "Failed"}, {"COLL", "Failed"}, {"KX", "Failed"}}));

  // A second restart reloads the same rows, not twice the papers.
  TaskTable again;
  // A second load into a new table reads each paper once, not once for the file plus once for the
  // earlier load.
  ASSERT_TRUE(open_agent_database(root_.str(), again));
  EXPECT_EQ(again.row(1)->paper_keys, (std::vector<std::string>{"K1", "K2"}));
}

// Three tasks each have one paper whose name is 1000 bytes. The load is cut by a budget while the
// byte counts still report everything stored.
TEST_F(AgentDbTest, ReloadReadsTextsWithinItsBudgetAndCountsAllAsStored) {
  {
    auto db = open();
    ASSERT_TRUE(db);
    for (int32_t id : {1, 2, 3})
      ASSERT_TRUE(persist_task_info(db.get(), make_task(id, kChatTypePerFile, {{"K", "/p.pdf", std::string(1000, 'n')}}),
                                    "t"));
  }
  // Each task's texts: "OpenAI", "gpt-x", "What is it about?", "Waiting"
  // (stored as "Failed" at the restart); each paper's key and name.
  constexpr uint64_t kTaskTexts = 6 + 5 + 17 + 6;
  constexpr uint64_t kPaper = 1 + 6 + 1000;
  // This reference is taken before the open() on the next line fills table_, so it is read only
  // afterwards.
  const TaskTable& whole = table_;
  ASSERT_TRUE(open());
  TaskTable cut;
  // The budget is 3 × 34 + 2 × 1001 + 1 = 2105 bytes: the three tasks' texts plus two papers. The
  // first two tasks get their names, and the third name comes back empty.
  ASSERT_TRUE(open_agent_database(root_.str(), cut, 3 * kTaskTexts + 2 * (kPaper - 6) + 1));
  for (int32_t id : {1, 2, 3}) {
    SCOPED_TRACE(id);
    const TaskDetail row = *cut.row(id);
    EXPECT_EQ(row.prompt, "What is it about?");
    EXPECT_EQ(row.paper_keys, (std::vector<std::string>{"K"}));
    EXPECT_EQ(row.paper_names, (std::vector<std::string>{id < 3 ? std::string(1000, 'n') : ""}));
    // paper_bytes counts the stored size even when the name was not read, so it matches the uncut
    // table.
    EXPECT_EQ(row.paper_bytes, whole.row(id)->paper_bytes);
  }
  EXPECT_EQ(cut.all_bytes(), whole.all_bytes());
  // That is 3 × (1007 + 6 + 5 + 17) = 3105 for the uncut and the cut table alike.
  EXPECT_EQ(whole.all_bytes(), 3 * (kPaper + 6 + 5 + 17));
}

TEST_F(AgentDbTest, UnopenableDatabaseLeavesNoConnection) {
  // Creating a folder at the database's path makes the open fail.
  std::filesystem::create_directory(path());  // a folder where the file belongs
  EXPECT_FALSE(open());
}

// Four threads write tasks through one shared connection while a fifth stores answers through its
// own connection. Any SqliteError or false return is counted, and none is allowed.
TEST_F(AgentDbTest, SharedAndOwnConnectionsWriteSideBySideWithoutLoss) {
  auto db = open();
  ASSERT_TRUE(db);
  constexpr int kThreads = 4;
  constexpr int kTasksEach = 40;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < kThreads; ++w) {
    threads.emplace_back([&, w] {
      for (int n = 0; n < kTasksEach; ++n) {
        // Ids 1 to 160, each used by exactly one thread.
        const int32_t id = w * kTasksEach + n + 1;
        auto t = make_task(id, kChatTypePerFile, {{"A" + std::to_string(id), "", "a"}, {"B" + std::to_string(id), "", "b"}});
        if (!persist_task_info(db.get(), t, "t")) ++failures;
        if (!update_agent_tasks_status(db.get(), id, "Asking OpenAI")) ++failures;
        // finished_status(1, 2) gives "Finished(1/2)", which the final query expects on every row.
        if (!update_agent_tasks_status(db.get(), id, finished_status(1, 2))) ++failures;
      }
    });
  }
  // A model call's own connection storing answers meanwhile.
  threads.emplace_back([&] {
    velq::SqliteDb::Options options;
    // The second connection must open the file open() created, not make a new one.
    options.create_if_missing = false;
    velq::SqliteDb own(path(), options);
    for (int n = 0; n < kThreads * kTasksEach; ++n) {
      try {
        // Each answer is stored in its own transaction, so a lock conflict with the shared
        // connection would surface as a SqliteError here.
        velq::SqliteTransaction tx(own);
        // The four parameters are the answer, the status, the paper key "A" + id and the task id,
        // which together address each task's first paper.
        velq::SqliteStatement store = own.prepare(agent_sql::kStoreAnswer);
        store.bind(1, "answer");
        store.bind(2, "Finished");
        store.bind(3, "A" + std::to_string(n + 1));
        store.bind(4, n + 1);
        store.step();
        tx.commit();
      } catch (const velq::SqliteError&) {
        ++failures;
      }
    }
  });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  const std::string total = std::to_string(kThreads * kTasksEach);
  // All 160 task rows exist and every one ends at the last status its thread wrote.
  EXPECT_EQ(sql_rows(path(), "SELECT COUNT(*), MIN(status), MAX(status) FROM agent_tasks_info"),
            (SqlRows{{total, "Finished(1/2)", "Finished(1/2)"}}));
  // Two detail rows per task, 320 in all; storing answers adds no rows.
  EXPECT_EQ(sql_rows(path(), "SELECT COUNT(*) FROM agent_task_detail"),
            (SqlRows{{std::to_string(2 * kThreads * kTasksEach)}}));
}

// Ids outside 1 to 1024 are refused by row, set_status and status alike, including 0, negative ids
// and values far beyond int32.
TEST(TaskTable, RowsExistForIds1To1024Only) {
  TaskTable table;
  for (int64_t id : {int64_t{0}, int64_t{-1}, int64_t{1025}, int64_t{1} << 40}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(table.row(id));
    EXPECT_FALSE(table.set_status(id, "x"));
    EXPECT_FALSE(table.status(id));
  }
  EXPECT_TRUE(table.set_status(1, "first"));
  EXPECT_TRUE(table.set_status(1024, "last"));
  // rows() keeps only ids in range and includes both bounds: (0, 2000) gives 1024 rows, (1024,
  // 1024) gives one, and (5, 4) gives none.
  auto rows = table.rows(0, 2000);
  ASSERT_EQ(rows.size(), 1024u);
  EXPECT_EQ(rows.front().status, "first");
  EXPECT_EQ(rows.back().status, "last");
  EXPECT_TRUE(table.rows(5, 4).empty());
  EXPECT_EQ(table.rows(1024, 1024).size(), 1u);
}

// front() leaves the task queued, and pop() on an empty queue does nothing. Since the first task
// was moved in, the queue held its only reference, so pop() releases it.
TEST(AgentTaskQueue, FrontStaysUntilPoppedAndTheLastReferenceReleases) {
  AgentTaskQueue queue;
  EXPECT_EQ(queue.front(), nullptr);
  queue.pop();  // nothing to remove
  auto first = std::make_shared<AgentTaskData>();
  first->task_id = 1;
  std::weak_ptr<AgentTaskData> watch = first;
  queue.push(std::move(first));
  auto second = std::make_shared<AgentTaskData>();
  second->task_id = 2;
  queue.push(second);
  EXPECT_EQ(queue.front()->task_id, 1);
  EXPECT_EQ(queue.front()->task_id, 1);
  queue.pop();
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(queue.front()->task_id, 2);
  queue.pop();
  EXPECT_TRUE(queue.empty());
}

}  // namespace
