// Agent tasks through the real service: the six routes, the consumer with
// PDFs and the library index, and the model calls against a provider fake on
// loopback; the agent database read back through the sqlite3 API.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "ai/agent_db_rows.h"
#include "ingest/pdf_parse.h"
#include "support/fake_http_server.h"
#include "support/pdf_writer.h"
#include "support/service_process.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using velq::test::FakeHttpServer;
using velq::test::FakeReply;
using velq::test::FakeRequest;
using velq::test::ServiceOptions;
using velq::test::ServiceProcess;
using velq::test::sql_rows;
using velq::test::SqlRows;

// Every prompt joins its context and the user's prompt with this text, and then ends with "\nReply
// in en-US".
const std::string kAsk = "\nBased on the above context information, answer the question: ";
const std::string kSystem = "You are a helpful research assistant";
constexpr const char* kChatPath = "/v1/chat/completions";

// A chat-completions provider answering "answer-<n>" to its n-th call.
struct Provider {
  FakeHttpServer server;
  std::atomic<int> calls{0};
  // calls is incremented before the reply is built, so the n-th request gets "answer-n". Being
  // atomic, it keeps the numbers distinct under concurrent calls.
  Provider() {
    server.handle(kChatPath, [this](const FakeRequest&) {
      FakeReply reply;
      reply.headers = {{"Content-Type", "application/json"}};
      reply.body = json{{"choices", {{{"message", {{"content", "answer-" + std::to_string(++calls)}}}}}}}.dump();
      return reply;
    });
  }
  // Keeps only requests to the chat path, in the order the fake recorded them.
  std::vector<FakeRequest> chat_requests() const {
    std::vector<FakeRequest> out;
    for (auto& r : server.requests())
      if (r.path == kChatPath) out.push_back(r);
    return out;
  }
  // The user message of a recorded request.
  static std::string prompt_of(const FakeRequest& r) { return json::parse(r.body)["messages"][1]["content"]; }
};

// Points the service at the fake provider. Extra variables are appended after the URL, so a test
// can add a root folder or a byte limit.
ServiceOptions options_with(const Provider& provider, std::vector<std::pair<std::string, std::string>> env = {}) {
  ServiceOptions o;
  o.env = {{"QUILLMERE_OPENAI_API_URL", provider.server.url(kChatPath)}};
  for (auto& e : env) o.env.push_back(std::move(e));
  return o;
}

// Throws when the service gave no reply at all and returns a JSON null for an empty body, as some
// refusals give. Otherwise it parses the body, so a non-JSON body throws from the parser.
json post_text(const ServiceProcess& s, const std::string& path, const std::string& body) {
  auto reply = s.post(path, body);
  if (!reply) throw std::runtime_error("no answer from " + path);
  if (reply->body.empty()) return nullptr;
  return json::parse(reply->body);
}
json post(const ServiceProcess& s, const std::string& path, const json& body) { return post_text(s, path, body.dump()); }

// Asks about a single id; an id with no task reads as an empty status.
std::string status_of(const ServiceProcess& s, int id) {
  json r = post(s, "/getStatusByTaskIds", json{{"taskids", {id}}});
  return r["TaskStatus"][0]["Status"];
}

std::string db_path(const ServiceProcess& s) { return (s.data_root() / "agent.sqlite").string(); }

int64_t count(const std::string& db, const std::string& table) {
  return std::stoll(sql_rows(db, "SELECT count(*) FROM " + table)[0][0]);
}

// Builds a request that passes every check. extra's keys are added or overwrite through update, as
// the Collection test does with chattype.
json agent_body(int id, json docs, json extra = json::object()) {
  json body = {{"taskid", id}, {"publisher", "OpenAI"}, {"model", "gpt-test"}, {"apikey", "sk-test-key"},
               {"prompt", "Summarise."}, {"docs", std::move(docs)}};
  body.update(extra);
  return body;
}

// Polls a task's status until it is final; the distinct statuses seen, in order.
std::vector<std::string> follow_task(const ServiceProcess& s, int id) {
  std::vector<std::string> seen;
  velq::test::wait_until(
      [&] {
        std::string status = status_of(s, id);
        // Only changes are recorded, so a status polled many times appears once. A status that
        // lasts less than a poll can be missed, which is why callers compare with is_subsequence.
        if (seen.empty() || seen.back() != status) seen.push_back(status);
        // Either final status ends the wait. If neither comes within 60 seconds, the last status
        // seen is still returned at the back.
        return status == "Completed" || status == "Failed";
      },
      60s);
  return seen;
}

// The database gets a status just after the task's row: wait for it there too.
bool stored_completed(const std::string& db, int id) {
  return velq::test::wait_until(
      [&] {
        auto rows = sql_rows(db, "SELECT status FROM agent_tasks_info WHERE task_id = " + std::to_string(id));
        return !rows.empty() && rows[0][0] == "Completed";
      },
      20s);
}

// Walks allowed once, so seen must follow allowed's order. For example, Waiting then Completed
// skips the four statuses between and passes. Completed then Waiting runs a off the end and fails,
// and an empty seen passes.
bool is_subsequence(const std::vector<std::string>& seen, const std::vector<std::string>& allowed) {
  size_t a = 0;
  for (const auto& s : seen) {
    while (a < allowed.size() && allowed[a] != s) ++a;
    if (a == allowed.size()) return false;
  }
  return true;
}

std::string joined(const std::vector<std::string>& seen) {
  std::string out;
  for (auto& s : seen) out += "[" + s + "] ";
  return out;
}

// Each malformed request must be refused with its code and message, leave the task list and both
// tables empty, and leave the service answering ping. None of them may reach the provider.
TEST(AgentTasksE2E, RefusedRequestsLeaveNoTrace) {
  Provider provider;
  ServiceProcess service(options_with(provider));
  ASSERT_TRUE(service.wait_ready()) << service.stderr_text();
  const json v = agent_body(7, json::array({{{"id", "K"}, {"path", ""}, {"name", "N"}}}));
  auto without = [](json b, const char* key) {
    b.erase(key);
    return b.dump();
  };
  auto with = [](json b, const char* key, json value) {
    b[key] = std::move(value);
    return b.dump();
  };
  // A missing taskid or publisher gives 400, then model 401, api key 402, prompt 403 and docs 404.
  // Parse and type errors give 407, an id outside 1..1024 gives 406, and docs that is not an array
  // gives 405. A model holding a carriage return and newline gives 407.
  struct Case {
    std::string body;
    int code;
    std::string message_part;
  } cases[] = {
      {"{}", 400, "taskid field is required!"},
      {without(v, "publisher"), 400, "publisher field is required!"},
      {without(v, "model"), 401, "model field is required!"},
      {without(v, "apikey"), 402, "api key field is required!"},
      {without(v, "prompt"), 403, "prompt field is required!"},
      {without(v, "docs"), 404, "docs field is required!"},
      {"not json at all", 407, "parse error"},
      {with(v, "taskid", "7"), 407, "type must be number"},
      {with(v, "taskid", true), 407, "type must be number"},
      {with(v, "taskid", 1.5), 407, "type must be integer"},
      {with(v, "taskid", 0), 406, "taskid must be between 1 and 1024!"},
      {with(v, "taskid", 1025), 406, "taskid must be between 1 and 1024!"},
      {with(v, "taskid", -1), 406, "taskid must be between 1 and 1024!"},
      {with(v, "docs", json::object()), 405, "Doc data format error!"},
      {with(v, "docs", json::array({{{"id", "K"}, {"path", ""}}})), 407, "key 'name' not found"},
      {with(v, "model", "gpt\r\nX: 1"), 407, "model must not hold control characters"},
  };
  for (const auto& c : cases) {
    json r = post_text(service, "/agent", c.body);
    EXPECT_EQ(r["Code"], c.code) << c.body;
    EXPECT_NE(r["Message"].get<std::string>().find(c.message_part), std::string::npos) << c.body << " " << r;
    EXPECT_EQ(post_text(service, "/getAllAgentTasks", ""),
              json({{"Code", 200}, {"Message", "Success!"}, {"TaskStatus", nullptr}, {"TotalTasks", 0}}))
        << c.body;
    EXPECT_EQ(count(db_path(service), "agent_tasks_info"), 0) << c.body;
    EXPECT_EQ(count(db_path(service), "agent_task_detail"), 0) << c.body;
    auto ping = service.post("/ping", "");
    ASSERT_TRUE(ping) << c.body;
    EXPECT_EQ(ping->status, 200);
  }
  // Id 7 was never stored, so its status reads empty.
  EXPECT_EQ(status_of(service, 7), "");
  EXPECT_EQ(provider.calls, 0);
  // The key never reaches the log.
  EXPECT_EQ(service.stdout_text().find("sk-test-key"), std::string::npos);
  EXPECT_EQ(service.stderr_text().find("sk-test-key"), std::string::npos);
}

// A PDF whose joined page text is over the limit and has a two-byte
// character across byte 100000, and that text as the service reads it.
struct BigPdf {
  std::string bytes;
  std::string text;
};
// Tries up to four PDFs, putting 0 to 3 ASCII bytes before the first line, until the extracted
// text has a continuation byte at index 100000, so that a two-byte character begins at 99999. A
// line is 40 two-byte characters, or 80 bytes. A page has 40 lines, or 3200 bytes, so 40 pages
// make 128000 bytes before line ends.
BigPdf big_pdf_with_character_at_the_cut(const fs::path& scratch) {
  for (int shift = 0; shift < 4; ++shift) {
    std::vector<std::vector<std::string>> pages;
    std::string line;
    for (int i = 0; i < 40; ++i) line += "\xc3\xa9";  // é, two bytes in UTF-8
    for (int p = 0; p < 40; ++p) {
      std::vector<std::string> lines(40, line);
      if (p == 0) lines[0] = std::string(shift, 'x') + line;
      pages.push_back(lines);
    }
    BigPdf pdf{velq::test::build_pdf_of_pages(pages), ""};
    const fs::path file = scratch / ("probe" + std::to_string(shift) + ".pdf");
    velq::test::write_file(file, pdf.bytes);
    std::vector<std::string> texts;
    // A PDF the parser cannot read is skipped, and the next shift is tried.
    if (parse_pdf_file(file.string(), texts) != 0) continue;
    // Joined as the prompt joins them, without the reader's line ends after
    // each page's last line.
    for (size_t i = 0; i < texts.size(); ++i) {
      std::string page = texts[i];
      while (!page.empty() && page.back() == '\n') page.pop_back();
      pdf.text += (i ? "\n" : "") + page;
    }
    // (byte & 0xC0) == 0x80 tests for a UTF-8 continuation byte. A size over 100001 keeps the
    // index in range and ensures the text really gets cut.
    if (pdf.text.size() > 100001 && (static_cast<unsigned char>(pdf.text[100000]) & 0xC0) == 0x80) return pdf;
  }
  throw std::runtime_error("no PDF put a character across the cut");
}

// Runs a per-file task over three docs: a small PDF, the big one, and a doc with no path. Each doc
// gets its own chat call and row, answered answer-1 to answer-3 in order. The answers stay listed
// until they are marked as synced.
TEST(AgentTasksE2E, PerFileTaskRunsThroughTheProviderAndItsAnswersAreFetchedOnce) {
  Provider provider;
  ServiceProcess service(options_with(provider));
  ASSERT_TRUE(service.wait_ready()) << service.stderr_text();
  const fs::path abc = service.scratch() / "lib" / "abc.pdf";
  velq::test::write_file(abc, velq::test::build_pdf_of_pages({{"A"}, {"B"}, {"C"}}));
  const BigPdf big = big_pdf_with_character_at_the_cut(service.scratch());
  const fs::path bigFile = service.scratch() / "lib" / "big.pdf";
  velq::test::write_file(bigFile, big.bytes);

  const json docs = json::array({{{"id", "KABC"}, {"path", abc.string()}, {"name", "Alphabet"}},
                                 {{"id", "KBIG"}, {"path", bigFile.string()}, {"name", "Big"}},
                                 {{"id", "KNONE"}, {"path", ""}, {"name", "No file"}}});
  json accepted = post(service, "/agent", agent_body(3, docs));
  EXPECT_EQ(accepted, json({{"Code", 200}, {"Message", "Agent receive and processing data!"}}));
  const std::vector<std::string> seen = follow_task(service, 3);
  // Polling can miss short statuses, so only their order is checked. Finished(n/3) shows how many
  // of the three papers have been answered.
  EXPECT_TRUE(is_subsequence(seen, {"Waiting", "Parsing and Searching", "Asking OpenAI", "Finished(1/3)",
                                    "Finished(2/3)", "Completed"}))
      << joined(seen);
  ASSERT_EQ(seen.back(), "Completed") << joined(seen) << service.stderr_text();
  ASSERT_TRUE(stored_completed(db_path(service), 3));

  // What the provider was sent, byte for byte for the first paper.
  auto requests = provider.chat_requests();
  ASSERT_EQ(requests.size(), 3u);
  // The three page texts are joined by newlines before kAsk, and the prompt ends with the language
  // suffix.
  const std::string abcPrompt = "A\nB\nC" + kAsk + "Summarise.\nReply in en-US";
  // Because json objects keep their keys sorted, the expected dump is in key order. The request
  // body must match it byte for byte, including stream false.
  EXPECT_EQ(requests[0].body,
            json({{"messages", {{{"content", kSystem}, {"role", "system"}}, {{"content", abcPrompt}, {"role", "user"}}}},
                  {"model", "gpt-test"},
                  {"stream", false}})
                .dump());
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-test-key");
  // The long paper: cut before the character that byte 100000 falls in.
  EXPECT_EQ(Provider::prompt_of(requests[1]), big.text.substr(0, 99999) + kAsk + "Summarise.\nReply in en-US");
  // A doc with an empty path sends only the question, with no context before it.
  EXPECT_EQ(Provider::prompt_of(requests[2]), kAsk + "Summarise.\nReply in en-US");

  const std::string db = db_path(service);
  // Both paper counts read 3 once the task is complete, and chattype is PerFile when the request
  // names none.
  EXPECT_EQ(sql_rows(db, "SELECT task_id, publisher, model, prompt, select_papers_num, processed_papers_num, "
                         "chattype, status FROM agent_tasks_info"),
            (SqlRows{{"3", "OpenAI", "gpt-test", "Summarise.", "3", "3", "PerFile", "Completed"}}));
  const SqlRows papers = sql_rows(
      db, "SELECT id, task_id, paper_key, paper_name, paper_path, response_from_ai, status, is_response_sync "
          "FROM agent_task_detail ORDER BY id");
  ASSERT_EQ(papers.size(), 3u);
  // Row ids are assigned by the database, so each row's own id is copied into the expected vector.
  // is_response_sync starts at 0.
  EXPECT_EQ(papers[0], (std::vector<std::string>{papers[0][0], "3", "KABC", "Alphabet", abc.string(), "answer-1",
                                                  "Finished", "0"}));
  EXPECT_EQ(papers[1][2], "KBIG");
  EXPECT_EQ(papers[2], (std::vector<std::string>{papers[2][0], "3", "KNONE", "No file", "", "answer-3", "Finished", "0"}));

  // Lists the task's unsynced notes and all unsynced notes. Both counts must agree, since this is
  // the only task.
  auto listed = [&] {
    json byTask = post(service, "/getAIResultsByTaskId", json{{"taskid", 3}});
    json all = post_text(service, "/syncNoteGeneratedFromAI", "");
    EXPECT_EQ(byTask["TotalNotes"], all["TotalNotes"]);
    return std::make_pair(byTask, all);
  };
  auto [byTask, all] = listed();
  EXPECT_EQ(byTask["Code"], 200);
  EXPECT_EQ(byTask["Publisher"], "OpenAI");
  EXPECT_EQ(byTask["Prompt"], "Summarise.");
  EXPECT_EQ(byTask["TotalNotes"], 3);
  EXPECT_EQ(byTask["AIResults"][0],
            json({{"PaperKey", "KABC"}, {"PaperPath", abc.string()}, {"ResponseFromAI", "answer-1"}}));
  // The all-tasks listing adds Id, TaskId, Model and the task's fields to each result. Id is the
  // value /updateSyncNoteStatus takes.
  EXPECT_EQ(all["AIResults"][2], json({{"Id", std::stoll(papers[2][0])},
                                       {"TaskId", 3},
                                       {"Publisher", "OpenAI"},
                                       {"Model", "gpt-test"},
                                       {"Prompt", "Summarise."},
                                       {"PaperKey", "KNONE"},
                                       {"PaperPath", ""},
                                       {"ResponseFromAI", "answer-3"}}));

  // Marking: malformed requests mark nothing.
  const int64_t first = std::stoll(papers[0][0]);
  // When ids is not an array, the reply has status 200 and an empty body, which post_text would
  // turn into null.
  auto raw = service.post("/updateSyncNoteStatus", R"({"ids":5})");
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->status, 200);
  EXPECT_EQ(raw->body, "");
  // An id with no row is accepted and marks nothing.
  EXPECT_EQ(post(service, "/updateSyncNoteStatus", json{{"ids", {999999}}}),
            json({{"Code", 200}, {"Message", "update agent_task_detail is_response_sync success!"}}));
  EXPECT_EQ(post_text(service, "/updateSyncNoteStatus", "not json"), json({{"Code", 201}, {"Message", "Parse json!"}}));
  // A single non-number refuses the whole list, so the valid first id is not marked either.
  EXPECT_EQ(post(service, "/updateSyncNoteStatus", json{{"ids", {first, "x"}}}),
            json({{"Code", 201}, {"Message", "Parse json!"}}));
  EXPECT_EQ(listed().first["TotalNotes"], 3) << "nothing was marked";
  EXPECT_EQ(sql_rows(db, "SELECT count(*) FROM agent_task_detail WHERE is_response_sync = 1")[0][0], "0");

  // A marked note leaves both listings, so TotalNotes drops by the number of ids marked.
  EXPECT_EQ(post(service, "/updateSyncNoteStatus", json{{"ids", {first}}})["Code"], 200);
  EXPECT_EQ(listed().first["TotalNotes"], 2);
  EXPECT_EQ(post(service, "/updateSyncNoteStatus", json{{"ids", {std::stoll(papers[1][0]), std::stoll(papers[2][0])}}})["Code"],
            200);
  auto [emptyByTask, emptyAll] = listed();
  EXPECT_EQ(emptyByTask["TotalNotes"], 0);
  // With no notes left, AIResults is null rather than an empty array.
  EXPECT_EQ(emptyByTask["AIResults"], nullptr);
  EXPECT_EQ(emptyAll["AIResults"], nullptr);

  // Ids without a row read empty texts.
  EXPECT_EQ(post(service, "/getStatusByTaskIds", json{{"taskids", {0, 1025, 3, 3}}})["TaskStatus"],
            json({{{"Status", ""}, {"TaskId", 0}},
                  {{"Status", ""}, {"TaskId", 1025}},
                  {{"Status", "Completed"}, {"TaskId", 3}},
                  {{"Status", "Completed"}, {"TaskId", 3}}}));
  // A task id with no task still gets Code 200, with empty fields and TotalNotes 0.
  json outside = post(service, "/getAIResultsByTaskId", json{{"taskid", 5000}});
  EXPECT_EQ(outside, json({{"AIResults", nullptr}, {"Code", 200}, {"Message", "Success!"}, {"Model", ""},
                           {"Prompt", ""}, {"Publisher", ""}, {"TaskId", 5000}, {"TotalNotes", 0}}));
  // A string id, or a non-number in the id list, gives 402.
  EXPECT_EQ(post(service, "/getAIResultsByTaskId", json{{"taskid", "3"}})["Code"], 402);
  EXPECT_EQ(post(service, "/getStatusByTaskIds", json{{"taskids", {1, true}}})["Code"], 402);
  EXPECT_EQ(service.stdout_text().find("sk-test-key"), std::string::npos);
  EXPECT_EQ(service.stderr_text().find("sk-test-key"), std::string::npos);
}

// Item folders whose names are single index terms, so that the key filter
// keeps exactly one of them.
struct TwoPapers {
  fs::path zotero;
  std::string in_key = "alphakey1", out_key = "betakey22";
};
// The marker is in both PDFs, so a search finds both unless the docs' keys limit it to the item
// folder named in_key.
TwoPapers write_two_papers(const fs::path& root, const std::string& marker) {
  TwoPapers t{root / "zotero"};
  velq::test::write_file(t.zotero / "storage" / t.in_key / "in.pdf",
                         velq::test::build_pdf_of_pages({{marker + " inside the collection"}}));
  velq::test::write_file(t.zotero / "storage" / t.out_key / "out.pdf",
                         velq::test::build_pdf_of_pages({{marker + " outside the collection"}}));
  return t;
}

// A Collection task makes one chat call. Its context is, as a JSON array, the library search for
// the prompt over the papers listed in docs. It stores one row, keyed by the collection rather
// than by a paper.
TEST(AgentTasksE2E, CollectionTaskAsksOnceWithTheLibrarySearchOverItsPapers) {
  Provider provider;
  ServiceProcess service(options_with(provider, {{"VELQUARIN_REALTIME_SEARCH_MS", "100"}}));
  ASSERT_TRUE(service.wait_ready()) << service.stderr_text();
  const std::string marker = "quokkazebra";
  TwoPapers papers = write_two_papers(service.scratch(), marker);
  // /init points the service at the library folder, and the indexing that makes the two PDFs
  // searchable follows from it.
  ASSERT_EQ(post(service, "/init", json{{"zotero_data_dir", papers.zotero.string()}})["Code"], 200);

  const json docs = json::array({{{"id", papers.in_key}, {"path", ""}, {"name", "In"}}});
  const json collection = {{"chattype", "Collection"}, {"collectionkey", "COLL1"}, {"collectionname", "Reading"}};
  // The pages become searchable shortly after indexing: ask until they are.
  int id = 0;
  std::string context;
  ASSERT_TRUE(velq::test::wait_until(
      [&] {
        // Each attempt takes a new task id, so id ends up as the id of the task whose context had
        // a hit.
        ++id;
        json body = agent_body(id, docs, collection);
        body["prompt"] = marker;
        if (post(service, "/agent", body)["Code"] != 200) return false;
        if (follow_task(service, id).back() != "Completed") return false;
        context = Provider::prompt_of(provider.chat_requests().back());
        // An empty search gives a context starting with "[]", so the loop retries until the index
        // holds the pages.
        return !context.starts_with("[]");
      },
      60s))
      << context << service.stdout_text() << service.stderr_text();

  ASSERT_TRUE(context.ends_with(kAsk + marker + "\nReply in en-US")) << context;
  // Stripping the question suffix leaves the JSON context. A single hit shows that the docs' key
  // filtered out the out.pdf folder.
  json found = json::parse(context.substr(0, context.size() - (kAsk + marker + "\nReply in en-US").size()));
  ASSERT_TRUE(found.is_array());
  ASSERT_EQ(found.size(), 1u) << found;
  EXPECT_EQ(found[0]["Key"], papers.in_key);
  EXPECT_NE(found[0].dump().find("inside the collection"), std::string::npos);

  ASSERT_TRUE(stored_completed(db_path(service), id));
  const std::string db = db_path(service);
  // The paper fields hold the collection key, its name and the word Collection in place of a path.
  // The answer number equals provider.calls because this task made the last chat call so far.
  EXPECT_EQ(sql_rows(db, "SELECT paper_key, paper_name, paper_path, response_from_ai, status FROM agent_task_detail "
                         "WHERE task_id = " + std::to_string(id)),
            (SqlRows{{"COLL1", "Reading", "Collection", "answer-" + std::to_string(provider.calls), "Finished"}}));
  EXPECT_EQ(sql_rows(db, "SELECT processed_papers_num, chattype, status FROM agent_tasks_info WHERE task_id = " +
                             std::to_string(id)),
            (SqlRows{{"1", "Collection", "Completed"}}));
  json results = post(service, "/getAIResultsByTaskId", json{{"taskid", id}});
  ASSERT_EQ(results["TotalNotes"], 1);
  EXPECT_EQ(results["AIResults"][0]["PaperKey"], "COLL1");

  // Nothing found: the model is asked over an empty array.
  json none = agent_body(id + 1, docs, collection);
  none["prompt"] = "xylophonequartz";
  ASSERT_EQ(post(service, "/agent", none)["Code"], 200);
  ASSERT_EQ(follow_task(service, id + 1).back(), "Completed");
  EXPECT_EQ(Provider::prompt_of(provider.chat_requests().back()), "[]" + kAsk + "xylophonequartz\nReply in en-US");
}

// After a kill, statuses and answers come back from the database at once, but /getAllAgentTasks
// stays empty until the next /agent request. It then lists the reloaded task and the new one,
// whose empty docs give null Papers.
TEST(AgentTasksE2E, RestartReloadsStatusesAndAnswersButListsTasksOnlyAfterTheNextAgent) {
  Provider provider;
  velq::test::TempDir root;
  const std::vector<std::pair<std::string, std::string>> sameRoot = {{"QUILLMERE_ROOT_DIR", root.str()}};
  const json docs = json::array({{{"id", "P1"}, {"path", ""}, {"name", "First"}},
                                 {{"id", "P2"}, {"path", ""}, {"name", "Second"}}});
  {
    ServiceProcess first(options_with(provider, sameRoot));
    ASSERT_TRUE(first.wait_ready()) << first.stderr_text();
    ASSERT_EQ(post(first, "/agent", agent_body(1, docs))["Code"], 200);
    ASSERT_EQ(follow_task(first, 1).back(), "Completed");
    ASSERT_TRUE(stored_completed((root.path() / "agent.sqlite").string(), 1));
    // SIGKILL cannot be caught, so the service does not shut down, and only what was already
    // stored carries over.
    first.kill(SIGKILL);
    ASSERT_TRUE(first.wait_exit(20s));
  }
  ServiceProcess second(options_with(provider, sameRoot));
  ASSERT_TRUE(second.wait_ready()) << second.stderr_text();
  EXPECT_EQ(post_text(second, "/getAllAgentTasks", ""),
            json({{"Code", 200}, {"Message", "Success!"}, {"TaskStatus", nullptr}, {"TotalTasks", 0}}));
  EXPECT_EQ(status_of(second, 1), "Completed");
  // The task had two docs, so two answers are reloaded.
  EXPECT_EQ(post(second, "/getAIResultsByTaskId", json{{"taskid", 1}})["TotalNotes"], 2);
  EXPECT_EQ(post_text(second, "/syncNoteGeneratedFromAI", "")["AIResults"][0]["Publisher"], "OpenAI");

  ASSERT_EQ(post(second, "/agent", agent_body(2, json::array()))["Code"], 200);
  json all = post_text(second, "/getAllAgentTasks", "");
  EXPECT_EQ(all["TotalTasks"], 2);
  EXPECT_EQ(all["TaskStatus"][0],
            json({{"TaskId", 1},
                  {"Status", "Completed"},
                  {"Publisher", "OpenAI"},
                  {"Model", "gpt-test"},
                  {"Prompt", "Summarise."},
                  {"Papers", {{{"PaperKey", "P1"}, {"PaperName", "First"}}, {{"PaperKey", "P2"}, {"PaperName", "Second"}}}}}));
  EXPECT_EQ(all["TaskStatus"][1]["Papers"], nullptr);
}

// A task id reused with large papers stops at its byte bound; what it holds
// is counted again from the database after a kill.
TEST(AgentTasksE2E, ATaskIdHoldsAtMostItsBytesAcrossARestart) {
  Provider provider;
  velq::test::TempDir root;
  const std::vector<std::pair<std::string, std::string>> env = {{"QUILLMERE_ROOT_DIR", root.str()},
                                                                 {"QUILLMERE_MAX_TASK_BYTES", "65536"}};
  const std::string db = (root.path() / "agent.sqlite").string();
  // The refusals count each paper as its id plus its name, the empty path adding nothing, and add
  // 24 bytes for publisher, model and prompt. So P1 with a 30000-byte name brings 30002 + 24 =
  // 30026.
  auto paper = [](const std::string& id, size_t name_bytes) {
    return json::array({{{"id", id}, {"path", ""}, {"name", std::string(name_bytes, 'n')}}});
  };
  // Reads every column of both tables, so the test can check that refused requests change nothing
  // stored.
  auto stored = [&] {
    SqlRows rows = sql_rows(db, "SELECT * FROM agent_tasks_info ORDER BY task_id");
    for (auto& row : sql_rows(db, "SELECT * FROM agent_task_detail ORDER BY id")) rows.push_back(row);
    return rows;
  };
  // "OpenAI", "gpt-test" and "Summarise." of agent_body.
  constexpr size_t kTexts = 6 + 8 + 10;
  {
    ServiceProcess first(options_with(provider, env));
    ASSERT_TRUE(first.wait_ready()) << first.stderr_text();
    ASSERT_EQ(post(first, "/agent", agent_body(3, paper("P1", 30000)))["Code"], 200);
    ASSERT_EQ(follow_task(first, 3).back(), "Completed");
    ASSERT_TRUE(stored_completed(db, 3));
    const json tasks = post_text(first, "/getAllAgentTasks", "");
    const SqlRows rows = stored();

    // 30026 held plus 40026 brought is 70052, which is over 65536, so the request gets 408 and the
    // task stays as it was.
    const json refused = post(first, "/agent", agent_body(3, paper("P2", 40000)));
    EXPECT_EQ(
        refused,
        json({{"Code", 408},
              {"Message", "a task holds at most 65536 bytes (QUILLMERE_MAX_TASK_BYTES raises it): this task id holds " +
                              std::to_string(30002 + kTexts) + " and this request brings " +
                              std::to_string(40002 + kTexts) + "!"}}));
    EXPECT_EQ(post_text(first, "/getAllAgentTasks", ""), tasks);
    EXPECT_EQ(stored(), rows);
    EXPECT_EQ(status_of(first, 3), "Completed");

    // 30026 held plus 20026 brought is 50052, which is within the bound, so the same task id takes
    // a second paper and makes a second chat call.
    ASSERT_EQ(post(first, "/agent", agent_body(3, paper("P3", 20000)))["Code"], 200);
    ASSERT_EQ(follow_task(first, 3).back(), "Completed");
    ASSERT_TRUE(stored_completed(db, 3));
    EXPECT_EQ(provider.calls, 2);
    first.kill(SIGKILL);
    ASSERT_TRUE(first.wait_exit(20s));
  }
  ServiceProcess second(options_with(provider, env));
  ASSERT_TRUE(second.wait_ready()) << second.stderr_text();
  const SqlRows rows = stored();
  // Counted again from the rows after the restart, the task holds 50028: both papers' ids and
  // names, plus publisher, model and prompt only once. Adding the 20026 that P4 brings makes
  // 70054, which is over 65536.
  EXPECT_EQ(post(second, "/agent", agent_body(3, paper("P4", 20000)))["Message"],
            "a task holds at most 65536 bytes (QUILLMERE_MAX_TASK_BYTES raises it): this task id holds " +
                std::to_string(30002 + 20002 + kTexts) + " and this request brings " + std::to_string(20002 + kTexts) +
                "!");
  EXPECT_EQ(stored(), rows);
  // P5 brings 102 + 24 = 126 bytes, so the task holds 50154, which is under the bound, and P5
  // becomes the third paper.
  ASSERT_EQ(post(second, "/agent", agent_body(3, paper("P5", 100)))["Code"], 200);
  json papers = post_text(second, "/getAllAgentTasks", "")["TaskStatus"][2]["Papers"];
  ASSERT_EQ(papers.size(), 3u);
  EXPECT_EQ(papers[2]["PaperKey"], "P5");
}

// Task ids each within their own bound stop together at the total bound;
// the stored rows count again after a kill.
TEST(AgentTasksE2E, AllTaskIdsTogetherHoldAtMostTheTotalAcrossARestart) {
  Provider provider;
  velq::test::TempDir root;
  const std::vector<std::pair<std::string, std::string>> env = {{"QUILLMERE_ROOT_DIR", root.str()},
                                                                 {"QUILLMERE_MAX_ALL_TASKS_BYTES", "100000"}};
  const std::string db = (root.path() / "agent.sqlite").string();
  auto paper = [](int id, size_t name_bytes) {
    return json::array({{{"id", "P" + std::to_string(id)}, {"path", ""}, {"name", std::string(name_bytes, 'n')}}});
  };
  auto stored = [&] {
    SqlRows rows = sql_rows(db, "SELECT task_id, status FROM agent_tasks_info ORDER BY task_id");
    for (auto& row : sql_rows(db, "SELECT task_id, paper_key FROM agent_task_detail ORDER BY id")) rows.push_back(row);
    return rows;
  };
  const std::string refusal =
      "the agent tasks hold at most 100000 bytes together (QUILLMERE_MAX_ALL_TASKS_BYTES raises it; "
      "stored tasks count until agent.sqlite is removed): ";
  {
    ServiceProcess first(options_with(provider, env));
    ASSERT_TRUE(first.wait_ready()) << first.stderr_text();
    for (int id = 1; id <= 3; ++id) {
      ASSERT_EQ(post(first, "/agent", agent_body(id, paper(id, 30000)))["Code"], 200);
      ASSERT_EQ(follow_task(first, id).back(), "Completed");
      ASSERT_TRUE(stored_completed(db, id));
    }
    const json tasks = post_text(first, "/getAllAgentTasks", "");
    const SqlRows rows = stored();
    const json refused = post(first, "/agent", agent_body(4, paper(4, 30000)));
    EXPECT_EQ(refused["Code"], 408);
    EXPECT_EQ(refused["Message"].get<std::string>().rfind(refusal, 0), 0u) << refused;
    EXPECT_EQ(post_text(first, "/getAllAgentTasks", ""), tasks);
    EXPECT_EQ(stored(), rows);
    // The refused id 4 got no row, so its status reads empty.
    EXPECT_EQ(status_of(first, 4), "");
    first.kill(SIGKILL);
    ASSERT_TRUE(first.wait_exit(20s));
  }
  ServiceProcess second(options_with(provider, env));
  ASSERT_TRUE(second.wait_ready()) << second.stderr_text();
  const SqlRows rows = stored();
  // "P5", its name, "OpenAI", "gpt-test" and "Summarise.".
  EXPECT_EQ(post(second, "/agent", agent_body(5, paper(5, 30000)))["Message"],
            refusal + "they hold " + std::to_string(3 * (2 + 30000 + 24)) + " and this request brings " +
                std::to_string(2 + 30000 + 24) + "!");
  EXPECT_EQ(stored(), rows);
  // A 5000-byte name brings 5026 bytes, and 90078 + 5026 = 95104 fits under 100000.
  ASSERT_EQ(post(second, "/agent", agent_body(5, paper(5, 5000)))["Code"], 200);
}

// Eight threads each send five /agent requests, with distinct ids 1 to 40, and a mark after each
// one. Every request must be answered with Code 200, and each task must leave exactly one row in
// each table. No transaction or execution error may be logged.
TEST(AgentTasksE2E, ConcurrentTasksAndMarkingAreAllAnsweredAndStored) {
  Provider provider;
  ServiceProcess service(options_with(provider));
  ASSERT_TRUE(service.wait_ready()) << service.stderr_text();
  constexpr int kThreads = 8;
  constexpr int kRounds = 5;
  std::atomic<int> unanswered{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        const int id = t * kRounds + r + 1;
        auto a = service.post("/agent", agent_body(id, json::array({{{"id", "P" + std::to_string(id)}, {"path", ""},
                                                                     {"name", "n"}}}))
                                            .dump());
        if (!a || a->status != 200 || json::parse(a->body)["Code"] != 200) ++unanswered;
        // Marking ids 1 to 3 from every thread makes all threads mark the same rows while tasks
        // are still being added.
        auto u = service.post("/updateSyncNoteStatus", json{{"ids", {1, 2, 3, id}}}.dump());
        if (!u || u->status != 200 || json::parse(u->body)["Code"] != 200) ++unanswered;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(unanswered, 0);
  const std::string db = db_path(service);
  EXPECT_EQ(count(db, "agent_tasks_info"), kThreads * kRounds);
  EXPECT_EQ(count(db, "agent_task_detail"), kThreads * kRounds);
  EXPECT_EQ(service.stderr_text().find("within a transaction"), std::string::npos) << service.stderr_text();
  EXPECT_EQ(service.stderr_text().find("Execution failed"), std::string::npos) << service.stderr_text();
}

}  // namespace
