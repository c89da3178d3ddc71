// Hostile requests through the real binary: very long paths on every method,
// bodies of millions of tiny values, the texts of the errors that malformed
// requests get, uploads that stop coming, and uploads that never start while
// they wait for room.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/raw_http.h"
#include "support/service_process.h"

namespace {

using nlohmann::json;
using velq::test::http_request;
using velq::test::RawHttpConnection;
using velq::test::RawResponse;
using velq::test::ServiceProcess;

std::optional<velq::test::RawResponse> ask(int port, const std::string& request,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  RawHttpConnection conn(port);
  conn.send(request);
  return conn.read_response(timeout);
}

TEST(HostileRequests, LongPathsOnEveryMethodAreAnsweredAndTheServiceLives) {
  ServiceProcess service;
  ASSERT_TRUE(service.wait_ready()) << service.stderr_text();
  // Within the head limit, and far past what a pattern matcher recursing per
  // character survives on a handler thread's stack.
  const std::string path = "/" + std::string(60000, 'a');
  struct Case {
    const char* method;
    int status;
  } cases[] = {{"OPTIONS", 204}, {"GET", 404}, {"POST", 404}, {"PUT", 404}, {"DELETE", 404}, {"PATCH", 404}};
  for (const auto& c : cases) {
    auto res = ask(service.port(), http_request(c.method, path, {"Host: 127.0.0.1"}));
    ASSERT_TRUE(res) << c.method;
    EXPECT_EQ(res->status, c.status) << c.method;
  }
  EXPECT_TRUE(service.running());
  EXPECT_TRUE(service.post("/ping", "{}"));
}

// Bodies of 64 MiB, [{},{},...]: 22 million values each, which would cost
// gigabytes to parse. Each route refuses it with its own error, and the
// service's peak stays near its size without them (the bound is generous:
// the sanitizer build takes several times the memory of a release one, yet
// parsing even one body would pass it by far).
TEST(HostileRequests, BodiesOfMillionsOfValuesAreRefusedWithoutTheirCost) {
  ServiceProcess service;
  ASSERT_TRUE(service.wait_ready()) << service.stderr_text();
  std::string body;
  const size_t bytes = 64u << 20;
  body.reserve(bytes);
  body += '[';
  while (body.size() + 4 < bytes) body += "{},";
  body += "{}]";

  struct Case {
    const char* route;
    const char* key;  // of the reply member that holds the error text
    const char* text;
  } cases[] = {
      {"/rpc", "/error/message", "parse error: more than 2000000 values"},
      {"/init", "/Message", "Invalid JSON body: more than 2000000 values"},
      {"/agent", "/Message", "more than 2000000 values"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route);
    auto res = ask(service.port(),
                   http_request("POST", c.route, {"Host: 127.0.0.1", "Content-Type: application/json"}, body),
                   std::chrono::seconds(120));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    const json reply = json::parse(res->body);
    const std::string text = reply.value(json::json_pointer(c.key), "");
    EXPECT_NE(text.find(c.text), std::string::npos) << res->body;
  }
  const uint64_t peak = service.peak_resident_bytes();
  EXPECT_GT(peak, 0u);
  EXPECT_LT(peak, uint64_t{1} << 30) << "peak resident bytes";
  EXPECT_TRUE(service.post("/ping", "{}"));
}

// Every error text names the kind of error: it never quotes the body, never
// comes cut short, and never travels in a header.
TEST(HostileRequests, ErrorTextsNameTheErrorWithoutQuotingTheBody) {
  ServiceProcess service;
  ASSERT_TRUE(service.wait_ready()) << service.stderr_text();
  const std::string nulSource = std::string(R"({"jsonrpc":"2.0","method":"getItem","id":1,)") +
                                R"("params":{"source":"a\u0000b","id":"K"}})";
  const std::string longGroup = R"({"jsonrpc":"2.0","method":"indexGroupData","id":2,"params":{"source":)"
                                R"("zotero-group:)" + std::string(80, '%') + R"(","items":[]}})";
  struct Case {
    const char* label;
    const char* route;
    std::string body;
    const char* pointer;  // the reply member that holds the error text
    const char* text;     // what it holds, exactly
  } cases[] = {
      {"a string cut off", "/rpc", R"({"jsonrpc":"2.0","method":"health","id":1,"key":"sk-SECRET)", "/error/message",
       "parse error: [json.exception.parse_error.101] parse error at line 1, column 59: syntax error while "
       "parsing value - invalid string: missing closing quote"},
      {"a number past a double", "/rpc", R"({"jsonrpc":"2.0","method":"health","id":1,"k":1e400})",
       "/error/message", "parse error: [json.exception.out_of_range.406] number overflow"},
      {"a NUL in a source name", "/rpc", nulSource, "/error/message", "unknown source \"a\\u0000b\""},
      {"a group id too long for its file", "/rpc", longGroup, "/error/message",
       "params.source: group id too long (at most 128 bytes, each byte other than A-Z a-z 0-9 . _ : - counting as "
       "three)"},
      {"a search body that is not JSON", "/search", R"({"key":"sk-SECRET)", "/Message",
       "[json.exception.parse_error.101] parse error at line 1, column 18: syntax error while parsing value - "
       "invalid string: missing closing quote"},
      {"a search key that is not text", "/search", R"({"key":5,"query":"q"})", "/Message",
       "[json.exception.type_error.302] type must be string, but is number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto res = ask(service.port(),
                   http_request("POST", c.route, {"Host: 127.0.0.1", "Content-Type: application/json"}, c.body));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_FALSE(res->has_header("EXCEPTION_WHAT"));
    EXPECT_EQ(res->body.find("SECRET"), std::string::npos) << res->body;
    const json reply = json::parse(res->body);
    EXPECT_EQ(reply.value(json::json_pointer(c.pointer), ""), c.text) << res->body;
  }
  EXPECT_EQ(service.stderr_text().find("SECRET"), std::string::npos);
}

// Two uploads that announce the largest body and then stop coming, one
// silent and one a byte at a time, hold the whole body budget; a 1 MiB body
// sent after them waits for room. Their whole-body deadlines are over an
// hour away: only the progress window can cut them in time.
TEST(HostileRequests, UploadsThatStopComingAreCutAndGiveTheBodyBudgetBack) {
  velq::test::ServiceOptions options;
  options.env = {{"QUILLMERE_BODY_STALL_TIMEOUT_S", "1"}};
  ServiceProcess service(options);
  ASSERT_TRUE(service.wait_ready()) << service.stderr_text();
  const std::string head =
      "POST /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(64u << 20) + "\r\n\r\n";
  RawHttpConnection silent(service.port());
  RawHttpConnection trickle(service.port());
  ASSERT_TRUE(silent.send(head));
  ASSERT_TRUE(trickle.send(head));
  // Its body does not fit the socket buffers while it waits: sent beside.
  std::optional<RawResponse> answer;
  std::thread waiter([&] {
    RawHttpConnection conn(service.port());
    conn.send(http_request("POST", "/ping", {"Host: 127.0.0.1"}, std::string(1u << 20, ' ')));
    answer = conn.read_response(std::chrono::seconds(30));
  });
  std::optional<RawResponse> cut;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!cut && std::chrono::steady_clock::now() < give_up && trickle.send("t"))
    cut = trickle.read_response(std::chrono::milliseconds(50));
  struct Case {
    const char* label;
    std::optional<RawResponse> res;
  } cases[] = {{"trickling", std::move(cut)}, {"silent", silent.read_response(std::chrono::seconds(30))}};
  waiter.join();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(c.res);
    EXPECT_EQ(c.res->status, 408);
  }
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_TRUE(service.running());
}

// Fifty uploads announce the largest body and send none of it while two
// others, sent steadily above the lowest rate, hold the whole body budget.
// Each of the fifty is cut at the end of its first stall window while it
// waits, before the two are sent: its place in the queue no longer holds
// back a body sent after it, which gets its room once the two are answered.
TEST(HostileRequests, UploadsWaitingForRoomThatSendNothingAreCutAtTheirWindow) {
  constexpr size_t kBody = 256 * 1024;
  velq::test::ServiceOptions options;
  options.env = {{"QUILLMERE_BODY_STALL_TIMEOUT_S", "1"},
                 {"QUILLMERE_MAX_BODY_BYTES", std::to_string(kBody)},
                 {"QUILLMERE_BODY_BUDGET_BYTES", std::to_string(2 * kBody)}};
  ServiceProcess service(options);
  ASSERT_TRUE(service.wait_ready()) << service.stderr_text();
  const int port = service.port();
  const std::string head =
      "POST /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(kBody) + "\r\n\r\n";

  // Twice the lowest rate (16 KiB a second), by the clock: eight seconds.
  std::atomic<int> steady_done{0};
  std::optional<RawResponse> steady_answers[2];
  std::vector<std::thread> threads;
  for (auto& answer : steady_answers) {
    threads.emplace_back([&, port] {
      RawHttpConnection conn(port);
      conn.send(head);
      const auto start = std::chrono::steady_clock::now();
      size_t sent = 0;
      while (sent < kBody) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        const size_t due = std::min(kBody, static_cast<size_t>(ms.count()) * 32);
        if (due > sent && !conn.send(std::string(due - sent, ' '))) break;
        sent = std::max(sent, due);
        // Between sends, an answer only a cut body would get.
        if (sent < kBody && (answer = conn.read_response(std::chrono::milliseconds(20)))) break;
      }
      ++steady_done;
      if (!answer) answer = conn.read_response(std::chrono::seconds(60));
    });
  }
  std::vector<std::unique_ptr<RawHttpConnection>> silent;
  for (int i = 0; i < 50; ++i) {
    silent.push_back(std::make_unique<RawHttpConnection>(port));
    ASSERT_TRUE(silent.back()->send(head));
  }
  std::optional<RawResponse> late_answer;
  threads.emplace_back([&, port] {
    RawHttpConnection conn(port);
    conn.send(head + std::string(kBody, ' '));
    late_answer = conn.read_response(std::chrono::seconds(60));
  });

  EXPECT_TRUE(service.post("/ping", "{}"));
  for (size_t i = 0; i < silent.size(); ++i) {
    SCOPED_TRACE("silent upload " + std::to_string(i));
    auto res = silent[i]->read_response(std::chrono::seconds(30));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 408);
    EXPECT_EQ(steady_done.load(), 0) << "answered only once the bodies ahead were sent";
  }
  EXPECT_TRUE(service.post("/ping", "{}"));
  for (auto& t : threads) t.join();
  for (const auto& answer : steady_answers) {
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
  }
  ASSERT_TRUE(late_answer);
  EXPECT_EQ(late_answer->status, 200);
  EXPECT_TRUE(service.running());
}

}  // namespace
