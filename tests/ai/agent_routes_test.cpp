// The agent routes on a table, a queue and a database of their own: what
// each route reads, the ids without rows, and the database failure paths.

#include "ai/agent_routes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ai/agent_db.h"
#include "ai/agent_db_rows.h"
#include "ai/agent_request.h"
#include "support/temp_dir.h"

namespace {

using nlohmann::json;
using namespace velq::ai;
using velq::test::sql_exec;
using velq::test::sql_rows;

// Builds a body that passes the request checks from the given id and docs. extra is merged last
// with update, so it can add optional keys or replace any of these, as the prompt-size test does
// with the prompt.
json agent_body(int id, json docs, json extra = json::object()) {
  json body = {{"taskid", id}, {"publisher", "Claude"}, {"model", "m"}, {"apikey", "k"},
               {"prompt", "Why?"}, {"docs", std::move(docs)}};
  body.update(extra);
  return body;
}

// With an empty path, the bytes a paper counts are only its key and its name.
json doc(const std::string& id, const std::string& name) { return {{"id", id}, {"path", ""}, {"name", name}}; }

// Each test gets a fresh directory, task table, queue and database. The context holds pointers to
// the fixture's table and queue, so those members must outlive every route call. The database is
// opened over the table, and the reopen tests show that opening fills the table from the stored
// rows.
class AgentRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context_.table = &table_;
    context_.queue = &queue_;
    context_.db = open_agent_database(root_.str(), table_);
    ASSERT_TRUE(context_.db);
    context_.endpoints.claude_api_url = "http://127.0.0.1:1/v1/messages";
  }
  // This is the database file that the test reads and writes with sql_rows and sql_exec, apart
  // from the routes' connection.
  std::string db_path() const { return agent_db_path(root_.str()); }

  velq::test::TempDir root_;
  TaskTable table_;
  AgentTaskQueue queue_;
  AgentRoutesContext context_;
};

TEST_F(AgentRoutesTest, AcceptedTaskIsRowedStoredAndQueuedWithItsEndpoint) {
  EXPECT_EQ(agent_route(context_, agent_body(5, {doc("K1", "One")}, {{"locale", "fr-FR"}}).dump())["Code"], 200);
  // Id 3 is sent twice: first as a collection with no papers, then per file with one paper.
  EXPECT_EQ(agent_route(context_, agent_body(3, json::array(), {{"chattype", "Collection"}, {"collectionkey", "C"}})
                                      .dump())["Code"],
            200);
  // The same id again lists the papers of both requests.
  EXPECT_EQ(agent_route(context_, agent_body(3, {doc("K2", "Two")}).dump())["Code"], 200);

  // Every accepted request is queued, even a second one for an id that is already queued, so two
  // ids make three entries.
  ASSERT_EQ(queue_.size(), 3u);
  auto first = queue_.front();
  EXPECT_EQ(first->task_id, 5);
  EXPECT_EQ(first->endpoint, "http://127.0.0.1:1/v1/messages");
  EXPECT_EQ(first->locale, "fr-FR");
  EXPECT_EQ(first->status, "Waiting");
  EXPECT_EQ(first->papers.size(), 1u);

  json all = get_all_agent_tasks_route(context_);
  EXPECT_EQ(all["TotalTasks"], 3) << "the latest id, not the largest";
  ASSERT_EQ(all["TaskStatus"].size(), 3u);
  // The listing runs from id 1 to the latest id. Id 1 never had a request, so it shows empty texts
  // and null papers.
  EXPECT_EQ(all["TaskStatus"][0],
            json({{"Papers", nullptr}, {"Model", ""}, {"Prompt", ""}, {"Publisher", ""}, {"Status", ""}, {"TaskId", 1}}));
  // Index 2 is id 3. Its papers are those of both requests, and the first of them brought none.
  EXPECT_EQ(all["TaskStatus"][2]["Papers"], json({{{"PaperKey", "K2"}, {"PaperName", "Two"}}}));
  EXPECT_EQ(all["TaskStatus"][2]["Status"], "Waiting");
  EXPECT_TRUE(table_.row(3)->per_file) << "the later request's chat type";

  // One stored row per id: the second request for id 3 replaced the collection chat type.
  EXPECT_EQ(sql_rows(db_path(), "SELECT task_id, chattype, status FROM agent_tasks_info ORDER BY task_id"),
            (velq::test::SqlRows{{"3", "PerFile", "Waiting"}, {"5", "PerFile", "Waiting"}}));
}

TEST_F(AgentRoutesTest, StatusQueriesTakeIntegersOnly) {
  ASSERT_EQ(agent_route(context_, agent_body(2, json::array()).dump())["Code"], 200);
  // Duplicates are answered in order, one entry each. An empty list and a non-array both give a
  // null list. The ids -1 and the largest unsigned 64-bit value have no row and answer an empty
  // status, the latter as INT64_MAX. A missing key or a non-object body answers 400.
  struct Case {
    std::string body;
    json reply;
  } cases[] = {
      {R"({"taskids":[2,2]})", {{"Code", 200}, {"Message", "Success!"},
                                {"TaskStatus", {{{"Status", "Waiting"}, {"TaskId", 2}}, {{"Status", "Waiting"}, {"TaskId", 2}}}}}},
      {R"({"taskids":[]})", {{"Code", 200}, {"Message", "Success!"}, {"TaskStatus", nullptr}}},
      {R"({"taskids":5})", {{"Code", 200}, {"Message", "Success!"}, {"TaskStatus", nullptr}}},
      {R"({"taskids":[-1,18446744073709551615]})",
       {{"Code", 200}, {"Message", "Success!"},
        {"TaskStatus", {{{"Status", ""}, {"TaskId", -1}}, {{"Status", ""}, {"TaskId", INT64_MAX}}}}}},
      {R"({})", {{"Code", 400}, {"Message", "taskids field is required!"}}},
      {R"([1])", {{"Code", 400}, {"Message", "taskids field is required!"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(get_status_by_task_ids_route(context_, c.body), c.reply) << c.body;
  // A string, a boolean, a float written 2.0 or a truncated body each answer 402, and the message
  // never quotes the parser's excerpt.
  for (const std::string body : {R"({"taskids":[2,"2"]})", R"({"taskids":[true]})", R"({"taskids":[2.0]})",
                                 R"({"taskids":[2)"}) {
    json r = get_status_by_task_ids_route(context_, body);
    EXPECT_EQ(r["Code"], 402) << body;
    EXPECT_EQ(r["Message"].get<std::string>().find("last read"), std::string::npos) << r;
  }
  // The results route refuses the same kinds of taskid with 402, and a missing taskid with 400.
  for (const std::string body : {R"({"taskid":"2"})", R"({"taskid":false})", R"({"taskid":2.5})", "nope"})
    EXPECT_EQ(get_ai_results_by_task_id_route(context_, body)["Code"], 402) << body;
  EXPECT_EQ(get_ai_results_by_task_id_route(context_, "{}")["Code"], 400);
}

TEST_F(AgentRoutesTest, AnswersAreListedUntilMarkedAndEmptyOnesNever) {
  ASSERT_EQ(agent_route(context_, agent_body(4, {doc("A", "a"), doc("B", "b"), doc("C", "c")}).dump())["Code"], 200);
  // A and C get answers, while B is finished without an answer set, so it is never listed.
  sql_exec(db_path(), "UPDATE agent_task_detail SET status = 'Finished', response_from_ai = 'ans ' || paper_key "
                      "WHERE paper_key <> 'B'; UPDATE agent_task_detail SET status = 'Finished' WHERE paper_key = 'B'");
  json byTask = get_ai_results_by_task_id_route(context_, R"({"taskid":4})");
  // Only the two answered papers count, so index 1 holds C, after A.
  EXPECT_EQ(byTask["TotalNotes"], 2);
  EXPECT_EQ(byTask["AIResults"][1], json({{"PaperKey", "C"}, {"PaperPath", ""}, {"ResponseFromAI", "ans C"}}));
  EXPECT_EQ(get_ai_results_by_task_id_route(context_, R"({"taskid":4})"), byTask) << "listing marks nothing";
  // The sync listing spans all tasks and takes the publisher from the task's request. idA is the
  // id of the first listed answer, used below to mark it.
  json all = sync_note_generated_from_ai_route(context_);
  ASSERT_EQ(all["TotalNotes"], 2);
  EXPECT_EQ(all["AIResults"][0]["Publisher"], "Claude");
  const int64_t idA = all["AIResults"][0]["Id"];

  // A stored answer of a task id without a row reads empty texts.
  sql_exec(db_path(), "INSERT INTO agent_task_detail (task_id, paper_key, paper_name, paper_path, response_from_ai, "
                      "status, is_response_sync) VALUES (4096, 'X', 'x', '', 'old', 'Finished', 0)");
  json withStray = sync_note_generated_from_ai_route(context_);
  ASSERT_EQ(withStray["TotalNotes"], 3);
  EXPECT_EQ(withStray["AIResults"][2]["TaskId"], 4096);
  // The stray answer is listed third, and its texts read empty because id 4096 has no task row.
  EXPECT_EQ(withStray["AIResults"][2]["Prompt"], "");

  // A non-array or a missing ids key gives no reply at all, while a body that is not JSON answers
  // 201.
  EXPECT_FALSE(update_sync_note_status_route(context_, R"({"ids":"1"})"));
  EXPECT_FALSE(update_sync_note_status_route(context_, R"({})"));
  EXPECT_EQ(*update_sync_note_status_route(context_, "[1"), json({{"Code", 201}, {"Message", "Parse json!"}}));
  // One non-integer in the list refuses the whole request with 201 and marks nothing, not even the
  // valid idA.
  EXPECT_EQ((*update_sync_note_status_route(context_, json{{"ids", {idA, 1.5}}}.dump()))["Code"], 201);
  EXPECT_EQ(get_ai_results_by_task_id_route(context_, R"({"taskid":4})")["TotalNotes"], 2) << "nothing marked";
  // An id without a row is passed over: the request answers 200 and idA is marked, leaving one
  // answer listed for task 4.
  EXPECT_EQ((*update_sync_note_status_route(context_, json{{"ids", {idA, 999999}}}.dump()))["Code"], 200);
  EXPECT_EQ(get_ai_results_by_task_id_route(context_, R"({"taskid":4})")["TotalNotes"], 1);
  // Neither the refused nor the accepted marking call leaves a transaction open.
  EXPECT_FALSE(context_.db->in_transaction());
}

TEST_F(AgentRoutesTest, DatabaseFailuresAnswerTheirCodesAndLeaveNoTransactionOpen) {
  ASSERT_EQ(agent_route(context_, agent_body(1, {doc("A", "a")}).dump())["Code"], 200);
  // Dropped through the shared connection, so that its statements fail to
  // prepare (another connection's change would surface only when stepping).
  context_.db->exec("DROP TABLE agent_task_detail");
  // The task's texts still come back with the 201; only the query of the dropped detail table
  // fails.
  json byTask = get_ai_results_by_task_id_route(context_, R"({"taskid":1})");
  EXPECT_EQ(byTask, json({{"Code", 201}, {"Message", "SELECT DB failed!"}, {"Model", "m"}, {"Prompt", "Why?"},
                          {"Publisher", "Claude"}, {"TaskId", 1}}));
  EXPECT_EQ(sync_note_generated_from_ai_route(context_), json({{"Code", 201}, {"Message", "SELECT DB failed!"}}));
  EXPECT_FALSE(update_sync_note_status_route(context_, R"({"ids":[1]})"));
  EXPECT_FALSE(context_.db->in_transaction()) << "rolled back before the empty reply";

  // Without a database at all tasks are still accepted and queued.
  context_.db.reset();
  EXPECT_EQ(agent_route(context_, agent_body(2, {doc("B", "b")}).dump())["Code"], 200);
  // Both accepted requests are queued. The routes that read stored answers answer 201, and marking
  // answers nothing.
  EXPECT_EQ(queue_.size(), 2u);
  EXPECT_EQ(get_ai_results_by_task_id_route(context_, R"({"taskid":2})")["Code"], 201);
  EXPECT_EQ(sync_note_generated_from_ai_route(context_)["Code"], 201);
  EXPECT_FALSE(update_sync_note_status_route(context_, R"({"ids":[1]})"));
}

TEST_F(AgentRoutesTest, RefusedTaskTouchesNothing) {
  // The three bodies fail at the docs shape (405), the taskid range (406) and a paper without path
  // or name (407).
  for (const json& body : {agent_body(9, json::object()), agent_body(0, json::array()),
                           agent_body(9, {doc("A", "a"), json{{"id", "B"}}})}) {
    EXPECT_NE(agent_route(context_, body.dump())["Code"], 200) << body;
    // row(9) still answers for an id that was never accepted, with an empty status. The highest id
    // stays 0, the queue stays empty and no task row is stored.
    EXPECT_EQ(table_.max_taskid(), 0);
    EXPECT_EQ(table_.row(9)->status, "");
    EXPECT_TRUE(queue_.empty());
    EXPECT_EQ(sql_rows(db_path(), "SELECT count(*) FROM agent_tasks_info")[0][0], "0");
  }
}

// Builds count papers whose keys are prefix followed by the index, each named n.
json docs(size_t count, const std::string& prefix) {
  json list = json::array();
  for (size_t i = 0; i < count; ++i) list.push_back(doc(prefix + std::to_string(i), "n"));
  return list;
}

TEST_F(AgentRoutesTest, AReusedIdHoldsAtMostTheBoundOfPapers) {
  // The two halves fill id 4 to exactly kMaxTaskPapers, 5000 plus 5000.
  const size_t half = kMaxTaskPapers / 2;
  ASSERT_EQ(agent_route(context_, agent_body(4, docs(half, "a")).dump())["Code"], 200);
  ASSERT_EQ(agent_route(context_, agent_body(4, docs(half, "b")).dump())["Code"], 200);
  // Id 2 afterwards makes 2 the latest id, so a refusal for id 4 must not raise it.
  ASSERT_EQ(agent_route(context_, agent_body(2, json::array()).dump())["Code"], 200);

  // Full: one paper more is refused, and leaves the row, the highest id,
  // the queue and the database as they were.
  const json refused = agent_route(context_, agent_body(4, {doc("c", "c")}, {{"prompt", "Other?"}}).dump());
  EXPECT_EQ(refused, json({{"Code", 408},
                           {"Message", "a task holds at most 10000 papers: this task id holds 10000 and this "
                                       "request brings 1!"}}));
  EXPECT_EQ(table_.row(4)->paper_keys.size(), kMaxTaskPapers);
  // The refused request's prompt did not replace the stored one.
  EXPECT_EQ(table_.row(4)->prompt, "Why?");
  EXPECT_EQ(table_.max_taskid(), 2);
  EXPECT_EQ(queue_.size(), 3u);
  EXPECT_EQ(sql_rows(db_path(), "SELECT count(*) FROM agent_task_detail WHERE task_id = 4")[0][0], "10000");

  // Other ids keep their own room, and a request without papers still fits.
  EXPECT_EQ(agent_route(context_, agent_body(5, {doc("c", "c")}).dump())["Code"], 200);
  EXPECT_EQ(agent_route(context_, agent_body(4, json::array()).dump())["Code"], 200);
  EXPECT_EQ(get_all_agent_tasks_route(context_)["TaskStatus"][3]["Papers"].size(), kMaxTaskPapers);
}

// Every row of both tables, for "nothing was written" checks.
velq::test::SqlRows stored_rows(const std::string& db) {
  // Returns the task rows by task id, followed by the detail rows by id.
  velq::test::SqlRows rows = sql_rows(db, "SELECT * FROM agent_tasks_info ORDER BY task_id");
  for (auto& row : sql_rows(db, "SELECT * FROM agent_task_detail ORDER BY id")) rows.push_back(row);
  return rows;
}

TEST_F(AgentRoutesTest, AReusedIdHoldsAtMostItsBoundOfBytes) {
  // The texts of agent_body: "Claude", "m", "Why?".
  constexpr uint64_t kTexts = 6 + 1 + 4;
  // Here a request's bytes are its paper keys, paths and names plus the three texts. Paper A with
  // a 1000-byte name brings 1 + 6 + 1000 + 11 = 1018, which is over the bound even for an id that
  // holds nothing.
  context_.max_task_bytes = 1000;
  auto paper = [](char id, size_t name_bytes) {
    return json{{"id", std::string(1, id)}, {"path", "/p.pdf"}, {"name", std::string(name_bytes, 'n')}};
  };
  // One request alone over the bound.
  EXPECT_EQ(
      agent_route(context_, agent_body(6, {paper('A', 1000)}).dump()),
      json({{"Code", 408},
            {"Message", "a task holds at most 1000 bytes (QUILLMERE_MAX_TASK_BYTES raises it): this request brings " +
                            std::to_string(1 + 6 + 1000 + kTexts) + "!"}}));
  // 1 + 6 + 500 + 11 = 518 bytes fit, and the id then holds them.
  ASSERT_EQ(agent_route(context_, agent_body(6, {paper('A', 500)}).dump())["Code"], 200);
  const uint64_t held = 1 + 6 + 500 + kTexts;
  const auto stored = stored_rows(db_path());
  const TaskDetail row = *table_.row(6);

  // A second request that would pass the bound changes nothing.
  const uint64_t over = 1000 - held - kTexts - 7 + 1;
  EXPECT_EQ(agent_route(context_, agent_body(6, {paper('B', over)}).dump()),
            json({{"Code", 408},
                  {"Message",
                   "a task holds at most 1000 bytes (QUILLMERE_MAX_TASK_BYTES raises it): this task id holds " +
                       std::to_string(held) + " and this request brings " + std::to_string(over + 7 + kTexts) + "!"}}));
  // The row, the queue and every stored row stay as they were.
  EXPECT_EQ(table_.row(6)->paper_keys, row.paper_keys);
  EXPECT_EQ(table_.row(6)->paper_bytes, row.paper_bytes);
  EXPECT_EQ(queue_.size(), 1u);
  EXPECT_EQ(stored_rows(db_path()), stored);

  // Exactly up to the bound is accepted; another id has its own room.
  ASSERT_EQ(agent_route(context_, agent_body(6, {paper('B', over - 1)}).dump())["Code"], 200);
  // held_bytes then counts both papers, 507 + 471 = 978, plus one set of texts, 11, which makes
  // 989.
  EXPECT_EQ(held_bytes(*table_.row(6)), 1000u - kTexts) << "the older request's texts are replaced";
  // Id 7 brings 1 + 6 + 900 + 11 = 918 on its own, which is under the bound.
  EXPECT_EQ(agent_route(context_, agent_body(7, {paper('C', 900)}).dump())["Code"], 200);

  // Reopened, the database gives every id back what it held: the bound
  // still holds after a restart.
  TaskTable reopened;
  // The old connection is closed before the file is opened again over a new table.
  context_.db.reset();
  context_.table = &reopened;
  context_.db = open_agent_database(root_.str(), reopened);
  ASSERT_TRUE(context_.db);
  EXPECT_EQ(reopened.row(6)->paper_bytes, table_.row(6)->paper_bytes);
  // Even a paper with an empty name, 18 bytes, is refused for id 6, and its keys stay A and B,
  // while a new id is accepted.
  EXPECT_EQ(agent_route(context_, agent_body(6, {paper('D', 0)}).dump())["Code"], 408);
  EXPECT_EQ(reopened.row(6)->paper_keys, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(agent_route(context_, agent_body(8, {paper('D', 0)}).dump())["Code"], 200);
}

// What the bounds look at, for "a refusal changed nothing" checks.
struct Accounting {
  // Holds the total over all ids and each listed id's count. The defaulted == lets one expectation
  // compare them before and after.
  uint64_t all = 0;
  std::vector<uint64_t> ids;
  bool operator==(const Accounting&) const = default;
};
// Reads all_bytes and then id_bytes of each listed id, in the order given. Each id's row is
// dereferenced without a check.
Accounting accounting_of(const TaskTable& table, std::initializer_list<int> ids) {
  Accounting a{table.all_bytes(), {}};
  for (int id : ids) a.ids.push_back(id_bytes(*table.row(id)));
  return a;
}

TEST_F(AgentRoutesTest, QueuedRequestsOfOneIdKeepTheirTextsCounted) {
  // The texts of agent_body with a 400-byte prompt: "Claude", "m" and it.
  const std::string prompt(400, 'q');
  // The request has no papers, so it brings only its texts: 6 + 1 + 400 = 407 bytes.
  constexpr uint64_t kTexts = 6 + 1 + 400;
  context_.max_task_bytes = 1000;
  const json body = agent_body(3, json::array(), {{"prompt", prompt}});
  ASSERT_EQ(agent_route(context_, body.dump())["Code"], 200);
  // The same body is sent twice for id 3. Both are accepted, since 814 stays under 1000.
  ASSERT_EQ(agent_route(context_, body.dump())["Code"], 200);
  // The row holds the second request's texts; the first, still queued,
  // holds its own.
  EXPECT_EQ(table_.row(3)->live_bytes, kTexts);
  const Accounting before = accounting_of(table_, {3});
  // The id counts both requests' texts, 2 × 407 = 814, even though the row holds only one set.
  EXPECT_EQ(before, (Accounting{2 * kTexts, {2 * kTexts}}));

  // A third request would make 814 + 407 = 1221, over 1000, so it is refused and counts nothing.
  EXPECT_EQ(
      agent_route(context_, body.dump()),
      json({{"Code", 408},
            {"Message", "a task holds at most 1000 bytes (QUILLMERE_MAX_TASK_BYTES raises it): this task id holds " +
                            std::to_string(2 * kTexts) + " and this request brings " + std::to_string(kTexts) + "!"}}));
  EXPECT_EQ(accounting_of(table_, {3}), before);
  EXPECT_EQ(queue_.size(), 2u);

  // Once the queued requests end, only the row counts and there is room.
  queue_.pop();
  queue_.pop();
  // Popping the queue releases the queued texts. The total and id 3 fall to the row's 407, so 814
  // fits again.
  EXPECT_EQ(accounting_of(table_, {3}), (Accounting{kTexts, {kTexts}}));
  EXPECT_EQ(agent_route(context_, body.dump())["Code"], 200);
}

TEST_F(AgentRoutesTest, AllIdsTogetherHoldAtMostTheTotalAcrossARestart) {
  // Only the total bound is set at first; the per-id bound joins later.
  context_.max_all_tasks_bytes = 3000;
  // A paper "P" with a 1000-byte name and no path, and the texts "Claude",
  // "m", "Why?".
  constexpr uint64_t kRequest = 1 + 1000 + 6 + 1 + 4;
  auto body = [](int id, size_t name_bytes) {
    return agent_body(id, {doc("P", std::string(name_bytes, 'n'))}).dump();
  };
  // Each of the two requests brings 1012 bytes, so together they hold 2024.
  ASSERT_EQ(agent_route(context_, body(1, 1000))["Code"], 200);
  ASSERT_EQ(agent_route(context_, body(2, 1000))["Code"], 200);
  const Accounting before = accounting_of(table_, {1, 2, 3});
  EXPECT_EQ(before.all, 2 * kRequest);
  const auto stored = stored_rows(db_path());

  // Refusals of every kind change nothing: the total, the id bound, a
  // malformed body.
  context_.max_task_bytes = 1500;
  const std::string over_total = body(3, 1000);
  const std::string over_id = body(1, 1000);
  const std::string malformed = agent_body(3, {json{{"id", "P"}}}).dump();
  const json refusals[] = {agent_route(context_, over_total), agent_route(context_, over_id),
                           agent_route(context_, malformed)};
  EXPECT_EQ(refusals[0],
            json({{"Code", 408},
                  {"Message",
                   "the agent tasks hold at most 3000 bytes together (QUILLMERE_MAX_ALL_TASKS_BYTES raises it; "
                   "stored tasks count until agent.sqlite is removed): they hold " +
                       std::to_string(2 * kRequest) + " and this request brings " + std::to_string(kRequest) + "!"}}));
  EXPECT_EQ(refusals[1]["Code"], 408);
  EXPECT_EQ(refusals[2]["Code"], 407);
  EXPECT_EQ(accounting_of(table_, {1, 2, 3}), before);
  EXPECT_EQ(stored_rows(db_path()), stored);
  EXPECT_EQ(queue_.size(), 2u);
  EXPECT_EQ(table_.max_taskid(), 2);

  // What fits in the rest still goes.
  ASSERT_EQ(agent_route(context_, body(3, 3000 - 2 * kRequest - (kRequest - 1000)))["Code"], 200);
  EXPECT_EQ(table_.all_bytes(), 3000u);

  // Reopened, the stored rows count again: the total still holds.
  while (!queue_.empty()) queue_.pop();
  TaskTable reopened;
  context_.db.reset();
  context_.table = &reopened;
  context_.db = open_agent_database(root_.str(), reopened);
  ASSERT_TRUE(context_.db);
  EXPECT_EQ(reopened.all_bytes(), 3000u);
  // A request of 12 bytes, with an empty name, no longer fits.
  EXPECT_EQ(agent_route(context_, body(4, 0))["Code"], 408);
}

TEST_F(AgentRoutesTest, ConcurrentRoutesShareTheConnectionWithoutLosingARow) {
  // Eight threads send forty-eight requests with distinct ids 1 to 48. Between them, they also
  // mark, list by task and sync, all on the shared connection.
  constexpr int kThreads = 8;
  constexpr int kPerThread = 6;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int r = 0; r < kPerThread; ++r) {
        const int id = t * kPerThread + r + 1;
        if (agent_route(context_, agent_body(id, {doc("K" + std::to_string(id), "n")}).dump())["Code"] != 200)
          ++failures;
        // Ids 1, id and 7 may have no detail row yet when marked. Ids without rows are passed
        // over, so every call must still answer 200.
        auto marked = update_sync_note_status_route(context_, json{{"ids", {1, id, 7}}}.dump());
        if (!marked || (*marked)["Code"] != 200) ++failures;
        if (get_ai_results_by_task_id_route(context_, json{{"taskid", id}}.dump())["Code"] != 200) ++failures;
        if (sync_note_generated_from_ai_route(context_)["Code"] != 200) ++failures;
      }
    });
  for (auto& t : threads) t.join();
  // No call failed, every request was queued, one row per id landed in each table, and no
  // transaction was left open.
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(queue_.size(), size_t{kThreads * kPerThread});
  EXPECT_EQ(sql_rows(db_path(), "SELECT count(*) FROM agent_tasks_info")[0][0], std::to_string(kThreads * kPerThread));
  EXPECT_EQ(sql_rows(db_path(), "SELECT count(*) FROM agent_task_detail")[0][0], std::to_string(kThreads * kPerThread));
  EXPECT_FALSE(context_.db->in_transaction());
}

}  // namespace
