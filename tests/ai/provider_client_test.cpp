// Model calls against a scripted provider on loopback: what each publisher
// is sent, how endpoints split, and what every outcome leaves in the task
// table and the agent database.

#include "ai/provider_client.h"

#include <gtest/gtest.h>

#include "ai/agent_db.h"
#include "ai/agent_db_rows.h"
#include "platform/unique_fd.h"
#include "support/fake_http_server.h"
#include "support/temp_dir.h"
#include "support/test_certs.h"

namespace {

using namespace velq::ai;
using velq::test::FakeHttpServer;
using velq::test::FakeReply;
using velq::test::sql_rows;
using velq::test::SqlRows;

const std::string kChatBody =
    R"({"messages":[{"content":"You are a helpful research assistant","role":"system"},)"
    R"({"content":"Q?","role":"user"}],"model":"m-1","stream":false})";

std::string json_reply(RequestFamily family, const std::string& text) {
  switch (family) {
    case RequestFamily::claude:
      return R"({"content":[{"text":")" + text + R"(","type":"text"}]})";
    case RequestFamily::gemini:
      return R"({"candidates":[{"content":{"parts":[{"text":")" + text + R"("}]}}]})";
    case RequestFamily::chat_completions:
      break;
  }
  return R"({"choices":[{"message":{"content":")" + text + R"(","role":"assistant"}}]})";
}

FakeReply ok(std::string body) {
  FakeReply r;
  r.body = std::move(body);
  r.headers.emplace_back("Content-Type", "application/json");
  return r;
}

// A port where nothing listens.
int closed_port() {
  FakeHttpServer s;
  int port = s.port();
  s.stop();
  return port;
}

class ProviderCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = open_agent_database(root_.str(), table_);
    ASSERT_TRUE(db_);
    timeouts_.read = std::chrono::seconds(1);
  }

  ProviderCallContext context(const velq::HttpClient& client) {
    return {&client, agent_db_path(root_.str()), timeouts_, &table_, db_};
  }

  // A task as the routes and the consumer leave it: stored, in the table,
  // prompts composed.
  std::shared_ptr<AgentTaskData> task(int32_t id, const std::string& publisher, const std::string& endpoint,
                                      int papers, const std::string& chat_type = kChatTypePerFile) {
    auto t = std::make_shared<AgentTaskData>();
    t->task_id = id;
    t->publisher = publisher;
    t->model = "m-1";
    t->endpoint = endpoint;
    t->api_key = "sk-test";
    t->prompt = "Q?";
    t->chat_type = chat_type;
    t->collection_key = "COLL";
    t->collection_name = "Collection one";
    t->status = kStatusWaiting;
    for (int p = 0; p < papers; ++p)
      t->papers.push_back({"K" + std::to_string(p), "/p/" + std::to_string(p) + ".pdf", "Paper " + std::to_string(p)});
    EXPECT_TRUE(persist_task_info(db_.get(), *t, "2025-03-07 14:05:09"));
    table_.update(id, [&](TaskDetail& row) { row.status = "Asking " + publisher; });
    update_agent_tasks_status(db_.get(), id, "Asking " + publisher);
    const size_t prompts = chat_type == kChatTypePerFile ? t->papers.size() : 1;
    for (size_t p = 0; p < prompts; ++p) t->prompts.push_back("Q?");
    return t;
  }

  std::string db_path() const { return agent_db_path(root_.str()); }
  std::string stored_task_status(int32_t id) const {
    auto rows = sql_rows(db_path(), "SELECT status FROM agent_tasks_info WHERE task_id = " + std::to_string(id));
    return rows.empty() ? "" : rows[0][0];
  }
  SqlRows paper_rows(int32_t id) const {
    return sql_rows(db_path(), "SELECT paper_key, status, response_from_ai FROM agent_task_detail WHERE task_id = " +
                                   std::to_string(id) + " ORDER BY id");
  }

  velq::test::TempDir root_;
  TaskTable table_;
  std::shared_ptr<velq::SqliteDb> db_;
  ProviderTimeouts timeouts_;
  velq::HttpClient client_;
  FakeHttpServer fake_;
};

TEST_F(ProviderCallTest, EachPublisherGetsItsPathHeadersAndBody) {
  const ProviderEndpoints defaults;
  struct Case {
    const char* publisher;
    const char* path;  // the request path its default endpoint names
  } cases[] = {
      {"OpenAI", "/v1/chat/completions"},
      {"Claude", "/v1/messages"},
      {"Gemini", "/v1beta/models/"},
      {"DeepSeek", "/chat/completions"},
      {"OpenRouter", "/api/v1/chat/completions"},
      {"Qwen", "/compatible-mode/v1/chat/completions"},
      {"Mistral", "/v1/chat/completions"},
      {"Z.ai", "/api/paas/v4/chat/completions"},
      {"Kimi", "/v1/chat/completions"},
      {"SiliconFlow", "/v1/chat/completions"},
      {"Ollama", "/api/chat"},
      {"Local LLM", "/v1/chat/completions"},
  };
  ASSERT_EQ(publisher_rows().size(), std::size(cases));
  int32_t id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.publisher);
    ++id;
    auto split = split_endpoint(endpoint_for_publisher(defaults, c.publisher));
    ASSERT_TRUE(split);
    EXPECT_EQ(split->path, c.path);
    const bool local = std::string_view(c.publisher) == "Ollama" || std::string_view(c.publisher) == "Local LLM";
    EXPECT_EQ(split->base.starts_with("http://127.0.0.1:"), local) << split->base;

    // The same paths on the fake, through the publisher's endpoint setting.
    ProviderEndpoints endpoints;
    for (const auto& row : publisher_rows())
      if (row.publisher == c.publisher) endpoints.*row.endpoint = fake_.url(c.path);
    const RequestFamily family = request_family(c.publisher);
    const std::string answer = std::string("answer of ") + c.publisher;
    const std::string model = family == RequestFamily::gemini ? "gemini-2.5-pro" : "m-1";
    const std::string request_path = family == RequestFamily::gemini ? std::string(c.path) + model + ":generateContent"
                                                                     : std::string(c.path);
    fake_.reply(request_path, ok(json_reply(family, answer)));
    auto t = task(id, c.publisher, endpoint_for_publisher(endpoints, c.publisher), 1);
    t->model = model;
    const size_t before = fake_.requests().size();
    post_write_db_task(context(client_), 0, t);

    auto requests = fake_.requests();
    ASSERT_EQ(requests.size(), before + 1);
    const auto& r = requests.back();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, request_path);
    EXPECT_EQ(r.header("content-type"), "application/json");
    switch (family) {
      case RequestFamily::chat_completions:
        EXPECT_EQ(r.body, kChatBody);
        EXPECT_EQ(r.header("authorization"), "Bearer sk-test");
        EXPECT_EQ(r.headers.count("x-api-key") + r.headers.count("x-goog-api-key"), 0u);
        break;
      case RequestFamily::claude:
        EXPECT_EQ(r.body, kChatBody);
        EXPECT_EQ(r.header("x-api-key"), "sk-test");
        EXPECT_EQ(r.header("anthropic-version"), "2023-06-01");
        EXPECT_EQ(r.headers.count("authorization"), 0u);
        break;
      case RequestFamily::gemini:
        EXPECT_EQ(r.body, R"({"contents":[{"parts":[{"text":"Q?"}]}],)"
                          R"("system_instruction":{"parts":[{"text":"You are a helpful research assistant"}]}})");
        EXPECT_EQ(r.header("x-goog-api-key"), "sk-test");
        EXPECT_EQ(r.headers.count("authorization"), 0u);
        break;
    }
    EXPECT_EQ(table_.status(id), kStatusCompleted);
    EXPECT_EQ(paper_rows(id), (SqlRows{{"K0", "Finished", answer}}));
  }
}

TEST_F(ProviderCallTest, KeylessChatCallsCarryNoAuthorizationAndGeminiModelsAreEncoded) {
  fake_.reply("/v1/chat/completions", ok(json_reply(RequestFamily::chat_completions, "a")));
  auto chat = task(1, "OpenAI", fake_.url("/v1/chat/completions"), 1);
  chat->api_key.clear();
  post_write_db_task(context(client_), 0, chat);
  fake_.reply("/v1beta/models/tuned%2Fmodel%20v1.5~x:generateContent", ok(json_reply(RequestFamily::gemini, "g")));
  auto gemini = task(2, "Gemini", fake_.url("/v1beta/models/"), 1);
  gemini->model = "tuned/model v1.5~x";
  post_write_db_task(context(client_), 0, gemini);

  auto requests = fake_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].headers.count("authorization"), 0u);
  EXPECT_EQ(requests[1].target, "/v1beta/models/tuned%2Fmodel%20v1.5~x:generateContent");
  EXPECT_EQ(table_.status(1), kStatusCompleted);
  EXPECT_EQ(table_.status(2), kStatusCompleted);
}

TEST(ProviderEndpointSplit, MarkersPortsAndUrls) {
  struct Case {
    const char* endpoint;
    std::optional<std::pair<std::string, std::string>> split;  // base, path
  } cases[] = {
      {"https://api.openai.com/v1/chat/completions", {{"https://api.openai.com", "/v1/chat/completions"}}},
      // ".ai" ending the host.
      {"https://api.mistral.ai/v1/chat/completions", {{"https://api.mistral.ai", "/v1/chat/completions"}}},
      // ".ai" is looked for before ".cn", wherever each lies.
      {"https://models.example.cn/v1.ai/chat", {{"https://models.example.cn/v1.ai", "/chat"}}},
      // The first ".com" anywhere, even in the path.
      {"https://gateway.example.org/relay.com/v1/chat", {{"https://gateway.example.org/relay.com", "/v1/chat"}}},
      {"https://api.moonshot.cn/v1/chat/completions", {{"https://api.moonshot.cn", "/v1/chat/completions"}}},
      // A port makes it a URL, markers or not.
      {"http://127.0.0.1:11434/api/chat", {{"http://127.0.0.1:11434", "/api/chat"}}},
      {"https://proxy.example.com:8443/v1/chat/completions",
       {{"https://proxy.example.com:8443", "/v1/chat/completions"}}},
      {"http://[::1]:8080/v1/chat/completions", {{"http://[::1]:8080", "/v1/chat/completions"}}},
      // No marker: a URL too.
      {"https://llm.example.org/v1/chat", {{"https://llm.example.org", "/v1/chat"}}},
      {"http://localhost", {{"http://localhost", "/"}}},
      {"http://gpu-box/x?y=1", {{"http://gpu-box", "/x?y=1"}}},
      // Neither.
      {"", std::nullopt},
      {"garbage", std::nullopt},
      {"api.openai.com/v1/chat/completions", std::nullopt},
      {"ftp://files.example.org/chat", std::nullopt},
      {"ftp://files.example.com/chat", std::nullopt},
      {"http://:8080/chat", std::nullopt},
      {"http://host:0/chat", std::nullopt},
      {"http://host:70000/chat", std::nullopt},
      {"http://host:80x/chat", std::nullopt},
      {"http://user:secret@host.example.org/chat", std::nullopt},
      {"http:///chat", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    auto got = split_endpoint(c.endpoint);
    ASSERT_EQ(got.has_value(), c.split.has_value());
    if (got) {
      EXPECT_EQ(got->base, c.split->first);
      EXPECT_EQ(got->path, c.split->second);
    }
  }
  EXPECT_EQ(endpoint_for_publisher(ProviderEndpoints{}, "openai"), "");
  EXPECT_EQ(endpoint_for_publisher(ProviderEndpoints{}, "Unknown"), "");
}

TEST_F(ProviderCallTest, AnswersAndFailuresReachPaperRowTaskRowAndDatabase) {
  FakeReply big = ok(std::string(kMaxProviderReplyBytes + 1, ' '));
  FakeReply stream = ok("data: {}\n\n");
  stream.headers = {{"Content-Type", "text/event-stream"}};
  FakeReply slow = ok(json_reply(RequestFamily::chat_completions, "late"));
  slow.stall_after = 0;
  FakeReply dropped;
  dropped.close_without_reply = true;
  FakeReply chunked = ok(json_reply(RequestFamily::chat_completions, "in chunks"));
  chunked.chunked = true;
  auto status = [](int code) {
    FakeReply r = ok(json_reply(RequestFamily::chat_completions, "error page"));
    r.status = code;
    return r;
  };
  struct Case {
    const char* name;
    const char* publisher;
    FakeReply reply;
    bool answered;
    std::string answer;
  } cases[] = {
      {"chat answer", "OpenAI", ok(json_reply(RequestFamily::chat_completions, "c")), true, "c"},
      {"claude answer", "Claude", ok(json_reply(RequestFamily::claude, "cl")), true, "cl"},
      {"gemini answer", "Gemini", ok(json_reply(RequestFamily::gemini, "ge")), true, "ge"},
      {"top-level message (local server shape)", "Ollama", ok(R"({"message":{"content":"ol","role":"assistant"}})"),
       true, "ol"},
      {"chunked reply", "DeepSeek", chunked, true, "in chunks"},
      {"error object only", "OpenAI", ok(R"({"error":{"message":"quota"}})"), true, ""},
      {"empty choices", "OpenAI", ok(R"({"choices":[]})"), true, ""},
      {"claude content not an array", "Claude", ok(R"({"content":{"text":"x"}})"), true, ""},
      {"gemini without parts", "Gemini", ok(R"({"candidates":[{"content":{}}]})"), true, ""},
      {"answer is a number", "OpenAI", ok(R"({"choices":[{"message":{"content":42}}]})"), false, ""},
      {"answer is null", "Claude", ok(R"({"content":[{"text":null}]})"), false, ""},
      {"not JSON", "OpenAI", ok("<html>busy</html>"), false, ""},
      {"401", "OpenAI", status(401), false, ""},
      {"429", "Mistral", status(429), false, ""},
      {"500", "Kimi", status(500), false, ""},
      {"slower than the read timeout", "OpenAI", slow, false, ""},
      {"closed without reply", "OpenAI", dropped, false, ""},
      {"event stream", "OpenAI", stream, false, ""},
      {"larger than 32 MiB", "OpenAI", big, false, ""},
  };
  int32_t id = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++id;
    const std::string path = "/case" + std::to_string(id);
    const bool gemini = request_family(c.publisher) == RequestFamily::gemini;
    fake_.reply(gemini ? path + "/m-1:generateContent" : path, c.reply);
    auto t = task(id, c.publisher, fake_.url(gemini ? path + "/" : path), 2);
    post_write_db_task(context(client_), 0, t);
    if (c.answered) {
      EXPECT_EQ(table_.status(id), "Finished(1/2)");
      EXPECT_EQ(stored_task_status(id), "Finished(1/2)");
      EXPECT_EQ(paper_rows(id), (SqlRows{{"K0", "Finished", c.answer}, {"K1", "start", ""}}));
      EXPECT_EQ(t->processed_count, 1);
    } else {
      EXPECT_EQ(table_.status(id), kStatusFailed);
      EXPECT_EQ(stored_task_status(id), kStatusFailed);
      EXPECT_EQ(paper_rows(id), (SqlRows{{"K0", "Failed", ""}, {"K1", "start", ""}}));
      EXPECT_EQ(t->processed_count, 0);
      EXPECT_EQ(t->failed_count, 1);
    }
  }

  SCOPED_TRACE("refused connection");
  auto refused = task(++id, "OpenAI", "http://127.0.0.1:" + std::to_string(closed_port()) + "/v1/chat/completions", 1);
  post_write_db_task(context(client_), 0, refused);
  EXPECT_EQ(table_.status(id), kStatusFailed);
  EXPECT_EQ(stored_task_status(id), kStatusFailed);
  EXPECT_EQ(paper_rows(id), (SqlRows{{"K0", "Failed", ""}}));
}

TEST_F(ProviderCallTest, SilenceLongerThanTheReadTimeoutFailsTheCallBeforeTheReplyComes) {
  // Silence counts from the request just sent: a provider that says nothing
  // for longer than the read timeout loses the call, one that answers within
  // it is heard.
  timeouts_.read = std::chrono::seconds(2);
  struct Case {
    const char* name;
    std::chrono::milliseconds silence;
    bool answered;
  } cases[] = {
      {"silent for 3 s", std::chrono::seconds(3), false},
      {"silent for 1 s", std::chrono::seconds(1), true},
  };
  int32_t id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++id;
    FakeReply late = ok(json_reply(RequestFamily::chat_completions, "late"));
    late.silent_for = c.silence;
    const std::string path = "/silent" + std::to_string(id);
    fake_.reply(path, late);
    auto t = task(id, "OpenAI", fake_.url(path), 1);
    const auto start = std::chrono::steady_clock::now();
    post_write_db_task(context(client_), 0, t);
    const auto took = std::chrono::steady_clock::now() - start;
    if (c.answered) {
      EXPECT_EQ(table_.status(id), "Completed");
      EXPECT_EQ(paper_rows(id), (SqlRows{{"K0", "Finished", "late"}}));
    } else {
      EXPECT_EQ(table_.status(id), kStatusFailed);
      EXPECT_EQ(paper_rows(id), (SqlRows{{"K0", "Failed", ""}}));
      // Ended by the timeout, not by the reply that would have come at 3 s.
      EXPECT_LT(took, c.silence);
    }
  }
}

TEST_F(ProviderCallTest, InvalidEndpointRecordsNothing) {
  for (const char* endpoint : {"", "not a url"}) {
    SCOPED_TRACE(endpoint);
    auto t = task(1, "Nobody", endpoint, 1);
    post_write_db_task(context(client_), 0, t);
    EXPECT_EQ(table_.status(1), "Asking Nobody");
    EXPECT_EQ(stored_task_status(1), "Asking Nobody");
    EXPECT_EQ(t->failed_count + t->processed_count, 0);
  }
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(ProviderCallTest, CountsLeadToCompletion) {
  fake_.reply("/v1/chat/completions", ok(json_reply(RequestFamily::chat_completions, "fine")));
  const std::string endpoint = fake_.url("/v1/chat/completions");

  auto per_file = task(1, "OpenAI", endpoint, 3);
  std::weak_ptr<AgentTaskData> watch = per_file;
  int call = 0;
  for (const char* expected : {"Finished(1/3)", "Finished(2/3)", "Completed"}) {
    post_write_db_task(context(client_), call++, per_file);
    EXPECT_EQ(table_.status(1), expected);
    EXPECT_EQ(stored_task_status(1), expected);
  }
  EXPECT_EQ(sql_rows(db_path(), "SELECT processed_papers_num FROM agent_tasks_info WHERE task_id = 1"),
            (SqlRows{{"3"}}));
  EXPECT_EQ(paper_rows(1), (SqlRows{{"K0", "Finished", "fine"}, {"K1", "Finished", "fine"}, {"K2", "Finished", "fine"}}));
  per_file.reset();
  EXPECT_TRUE(watch.expired());

  // One answer completes a collection, counted as all its papers.
  auto collection = task(2, "OpenAI", endpoint, 4, kChatTypeCollection);
  post_write_db_task(context(client_), 0, collection);
  EXPECT_EQ(table_.status(2), kStatusCompleted);
  EXPECT_EQ(sql_rows(db_path(), "SELECT processed_papers_num, status FROM agent_tasks_info WHERE task_id = 2"),
            (SqlRows{{"4", "Completed"}}));
  EXPECT_EQ(paper_rows(2), (SqlRows{{"COLL", "Finished", "fine"}}));

  // Another chat type has no paper row to hold the answer.
  auto other = task(3, "OpenAI", endpoint, 1, "Summary");
  post_write_db_task(context(client_), 0, other);
  EXPECT_EQ(table_.status(3), kStatusFailed);
  EXPECT_EQ(stored_task_status(3), kStatusFailed);
  EXPECT_EQ(other->processed_count, 0);

  // A collection without a key has none either.
  auto keyless = task(4, "OpenAI", endpoint, 2, kChatTypeCollection);
  keyless->collection_key.clear();
  post_write_db_task(context(client_), 0, keyless);
  EXPECT_EQ(table_.status(4), kStatusFailed);
}

TEST_F(ProviderCallTest, APromptIsLetGoOnceItsCallIsMade) {
  fake_.reply("/v1/chat/completions", ok(json_reply(RequestFamily::chat_completions, "fine")));
  auto t = task(5, "OpenAI", fake_.url("/v1/chat/completions"), 2);
  t->hold = std::make_unique<TaskHold>(table_, 5);
  t->hold->add(2 * std::string("Q?").size());
  post_write_db_task(context(client_), 0, t);
  EXPECT_EQ(t->prompts[0], "");
  EXPECT_EQ(t->prompts[1], "Q?");
  EXPECT_EQ(table_.row(5)->live_bytes, 2u);
  post_write_db_task(context(client_), 1, t);
  EXPECT_EQ(table_.row(5)->live_bytes, 0u);
  EXPECT_EQ(table_.status(5), kStatusCompleted);
}

TEST_F(ProviderCallTest, WriteBackNeverCreatesTheDatabase) {
  fake_.reply("/v1/chat/completions", ok(json_reply(RequestFamily::chat_completions, "fine")));
  auto t = task(1, "OpenAI", fake_.url("/v1/chat/completions"), 1);
  auto ctx = context(client_);
  ctx.database_path = (root_ / "elsewhere.sqlite").string();
  post_write_db_task(ctx, 0, t);
  EXPECT_EQ(table_.status(1), kStatusFailed);
  EXPECT_FALSE(std::filesystem::exists(ctx.database_path));
}

TEST_F(ProviderCallTest, HttpsNeedsTheConfiguredAuthority) {
  velq::test::TestCertificateAuthority ca;
  auto cert = ca.issue_server_certificate({"localhost"}, {"127.0.0.1"});
  FakeHttpServer tls(velq::test::FakeTls{cert.cert_pem, cert.key_pem});
  tls.reply("/v1/messages", ok(json_reply(RequestFamily::claude, "secure")));
  velq::test::write_file(root_ / "ca.pem", ca.cert_pem());
  velq::HttpClientConfig trusting;
  trusting.ca_file = (root_ / "ca.pem").string();
  velq::HttpClient trusting_client(trusting);

  auto trusted = task(1, "Claude", tls.url("/v1/messages"), 1);
  ASSERT_TRUE(trusted->endpoint.starts_with("https://"));
  post_write_db_task(context(trusting_client), 0, trusted);
  EXPECT_EQ(table_.status(1), kStatusCompleted);
  EXPECT_EQ(paper_rows(1), (SqlRows{{"K0", "Finished", "secure"}}));

  auto untrusted = task(2, "Claude", tls.url("/v1/messages"), 1);
  post_write_db_task(context(client_), 0, untrusted);
  EXPECT_EQ(table_.status(2), kStatusFailed);
  EXPECT_EQ(tls.requests().size(), 1u);
}

}  // namespace
