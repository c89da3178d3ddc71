/*
 * Exercises the HTTP server end to end over loopback sockets. Each test registers handlers on an
 * InProcessServer, or on CountingServer, which counts its route calls. It writes hand-built
 * request bytes through RawHttpConnection and checks the status, body, headers and whether the
 * peer closed. Routes must be registered before start(), which binds, runs listen() on its own
 * thread and waits until the server reports running. The counters let a test show that bytes sent
 * after a refused head never reached a handler.
 */
#include "server/http_server.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "server/handler_guard.h"
#include "in_process_server.h"
#include "support/raw_http.h"

namespace {

using velq::test::http_request;
using velq::test::InProcessServer;
using velq::test::RawHttpConnection;

// A line feed becomes the two characters backslash and n, and a carriage return becomes backslash
// and r, so "a\nb\r\nc" stays on one log line. Empty text becomes the word UNKNOWN, which is also
// what gets logged below for a thrown int.
TEST(HandlerGuard, EscapesLineBreaksAndNamesSilentExceptions) {
  EXPECT_EQ(velq::escape_exception_text("a\nb\r\nc"), "a\\nb\\r\\nc");
  EXPECT_EQ(velq::escape_exception_text("plain"), "plain");
  EXPECT_EQ(velq::escape_exception_text(""), "UNKNOWN");
}

// Each handler fails in a different way. Whatever the handler had already put into the response,
// the server must answer a bare 500 with an empty body. It must also write exactly one standard
// error line per failure, holding the method, the path and the escaped what() text.
TEST(HandlerGuard, ThrowingHandlersAnswer500WithoutErrorTextAndLogOneLine) {
  InProcessServer s;
  s.server.Get("/std", [](const velq::HttpRequest&, velq::HttpResponse&) {
    throw std::runtime_error("first line\nsecond\rthird");
  });
  // This handler sets a body and an X-Partial header before throwing. The cases below require both
  // to be gone from the 500.
  s.server.Get("/half", [](const velq::HttpRequest&, velq::HttpResponse& res) {
    res.set_content("{\"partial\":true}", "application/json");
    res.set_header("X-Partial", "1");
    throw std::logic_error("late failure");
  });
  // An int has no what() text, so the logged line ends in UNKNOWN.
  s.server.Get("/int", [](const velq::HttpRequest&, velq::HttpResponse&) { throw 42; });
  s.server.Get("/empty", [](const velq::HttpRequest&, velq::HttpResponse&) { throw std::runtime_error(""); });
  // The parse throws from inside the JSON library, so the logged text is that exception's what().
  // The expected line pins it to the parser's message, which names a line and column rather than
  // quoting the input.
  s.server.Get("/json", [](const velq::HttpRequest&, velq::HttpResponse&) {
    (void)nlohmann::json::parse(std::string("{\"key\":\"sk-SECRET"));
  });
  s.server.Post("/post", [](const velq::HttpRequest&, velq::HttpResponse&) { throw std::runtime_error("in post"); });
  s.start();

  RawHttpConnection c(s.port());
  // Every GET goes over the one connection c, so each 500 must leave that connection usable for
  // the next case.
  auto get = [&c](const char* path) {
    c.send(http_request("GET", path, {"Host: 127.0.0.1"}));
    return c.read_response();
  };
  struct Case {
    const char* path;
    const char* logged;  // the line on standard error
  } cases[] = {{"/std", "[http] GET /std failed: first line\\nsecond\\rthird\n"},
               {"/half", "[http] GET /half failed: late failure\n"},
               {"/int", "[http] GET /int failed: UNKNOWN\n"},
               {"/empty", "[http] GET /empty failed: UNKNOWN\n"},
               {"/json",
                "[http] GET /json failed: [json.exception.parse_error.101] parse error at line 1, column 18: "
                "syntax error while parsing value - invalid string: missing closing quote\n"}};
  for (const auto& cs : cases) {
    // Capture starts before the request is sent because the server writes its log line while
    // handling the request. The comparison relies on the line being written before the response
    // reaches the client.
    testing::internal::CaptureStderr();
    auto res = get(cs.path);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(res) << cs.path;
    EXPECT_EQ(res->status, 500) << cs.path;
    // No header may carry the exception text back to the client.
    EXPECT_FALSE(res->has_header("EXCEPTION_WHAT")) << cs.path;
    EXPECT_EQ(res->body, "") << cs.path;
    EXPECT_FALSE(res->has_header("X-Partial")) << cs.path;
    EXPECT_EQ(log, cs.logged) << cs.path;
  }
  c.send(http_request("POST", "/post", {"Host: 127.0.0.1", "Content-Type: application/json"}, "{}"));
  auto res = c.read_response();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500);
  // Only these two headers are present, so nothing the failed handler set, and no content type,
  // survives into the 500.
  EXPECT_EQ(res->headers.size(), 2u);  // Content-Length and Keep-Alive
  // The server goes on serving, on the same connection.
  auto again = get("/int");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 500);
}

// Routes match whole paths exactly: "/x/" and "/X" both miss "/x". HEAD, PUT, DELETE and PATCH get
// 404 even where a GET route exists. An OPTIONS request matches the catch-all unless a path has
// its own OPTIONS route.
TEST(HttpServer, RoutesCompareWholePathsOfAnyLength) {
  // Well past what a pattern matcher that recurses per character survives
  // on a handler thread's stack.
  const std::string longPath = "/" + std::string(200000, 'a');
  velq::HttpServerSettings settings;
  // 1 << 20 is 1,048,576 bytes, far above the 200,001-byte path. The long request line therefore
  // reaches routing and gets 404 instead of being stopped by the head limit.
  settings.max_head_bytes = 1 << 20;
  InProcessServer s(settings);
  s.server.Get("/x", [](const velq::HttpRequest&, velq::HttpResponse& res) { res.set_content("get", "text/plain"); });
  s.server.Post("/x", [](const velq::HttpRequest&, velq::HttpResponse& res) { res.set_content("post", "text/plain"); });
  s.server.Options("/only", [](const velq::HttpRequest&, velq::HttpResponse& res) { res.status = 200; });
  // "/only" answers 200 from its own route, while "/x" and the long path get this handler's 204.
  // An explicit Options route therefore wins over the catch-all.
  s.server.OptionsOnEveryPath([](const velq::HttpRequest&, velq::HttpResponse& res) { res.status = 204; });
  s.start();
  struct Case {
    const char* method;
    std::string path;
    int status;
    const char* body;
  } cases[] = {
      {"GET", longPath, 404, ""},       {"POST", longPath, 404, ""},     {"OPTIONS", longPath, 204, ""},
      {"PUT", longPath, 404, ""},       {"DELETE", longPath, 404, ""},   {"PATCH", longPath, 404, ""},
      {"HEAD", longPath, 404, ""},      {"GET", "/x", 200, "get"},       {"POST", "/x", 200, "post"},
      {"GET", "/x/", 404, ""},          {"GET", "/X", 404, ""},          {"OPTIONS", "/only", 200, ""},
      {"OPTIONS", "/x", 204, ""},       {"PUT", "/x", 404, ""},
  };
  for (const auto& c : cases) {
    // Only the first 20 characters of the path go into the trace, which keeps 200,000 characters
    // out of failure messages.
    SCOPED_TRACE(std::string(c.method) + " " + c.path.substr(0, 20));
    // A fresh connection per case stops a close in one case from affecting the next.
    RawHttpConnection conn(s.port());
    conn.send(http_request(c.method, c.path, {"Host: 127.0.0.1"}));
    auto res = conn.read_response();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->body, c.body);
  }
}

// A server whose routes count their calls, to see whether bytes smuggled in
// a refused request's body were ever taken for a request.
struct CountingServer : InProcessServer {
  // The routes are registered before start() because start() must come after registration. hits
  // and posts are atomics because handlers bump them on server worker threads while the test
  // thread reads them.
  explicit CountingServer(velq::HttpServerSettings settings = {}) : InProcessServer(std::move(settings)) {
    server.Get("/hit", [this](const velq::HttpRequest&, velq::HttpResponse& res) {
      ++hits;
      res.set_content("hit", "text/plain");
    });
    server.Post("/echo", [this](const velq::HttpRequest& req, velq::HttpResponse& res) {
      ++posts;
      res.set_content("len=" + std::to_string(req.body.size()), "text/plain");
    });
    server.OptionsOnEveryPath([](const velq::HttpRequest&, velq::HttpResponse& res) { res.status = 204; });
    start();
  }
  std::atomic<int> hits{0};
  std::atomic<int> posts{0};
};

// This is a complete GET of /hit. Sent as the body of a refused request, it must never be parsed
// as a request of its own, and the hits counter would show it if it were.
const std::string kSmuggled = "GET /hit HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

// max_body_bytes of 100 makes Content-Length 101 the smallest length over the cap. Each refusal
// must be decided from the head alone, and the connection must then close so that the body written
// afterwards is never read as a request.
TEST(RequestGate, RefusedOrUnreadBodiesCloseTheConnection) {
  velq::HttpServerSettings settings;
  settings.max_body_bytes = 100;
  CountingServer s(settings);
  struct Case {
    const char* label;
    std::string request;
    int status;
  } cases[] = {
      {"GET with a body", http_request("GET", "/hit", {"Host: 127.0.0.1"}, kSmuggled), 400},
      {"OPTIONS with a body", http_request("OPTIONS", "/x", {"Host: 127.0.0.1"}, kSmuggled), 400},
      {"foreign Host", http_request("POST", "/echo", {"Host: evil.example"}, kSmuggled), 403},
      {"foreign Origin", http_request("POST", "/echo", {"Host: 127.0.0.1", "Origin: http://evil.example"}, kSmuggled),
       403},
      {"chunked body",
       http_request("POST", "/echo", {"Host: 127.0.0.1", "Transfer-Encoding: chunked"},
                    std::to_string(kSmuggled.size()) + "\r\n" + kSmuggled + "\r\n0\r\n\r\n", false),
       411},
      {"over the cap", http_request("POST", "/echo", {"Host: 127.0.0.1", "Content-Length: 101"}, "", false), 413},
      {"two lengths", http_request("POST", "/echo", {"Host: 127.0.0.1", "Content-Length: 1", "Content-Length: 2"}, "", false),
       400},
      {"length not a number", http_request("POST", "/echo", {"Host: 127.0.0.1", "Content-Length: 1x"}, "", false), 400},
  };
  for (const auto& c : cases) {
    RawHttpConnection conn(s.port());
    // The body arrives after the head, as a second write would.
    auto head_end = c.request.find("\r\n\r\n") + 4;
    ASSERT_TRUE(conn.send(c.request.substr(0, head_end)));
    auto res = conn.read_response();
    ASSERT_TRUE(res) << c.label;
    EXPECT_EQ(res->status, c.status) << c.label;
    // The send result is not checked because the server may already have closed. closed_by_peer
    // must then see the close.
    conn.send(c.request.substr(head_end));
    EXPECT_TRUE(conn.closed_by_peer()) << c.label;
  }
  // Both counters stay at zero, so no case, and no smuggled body, reached a handler.
  EXPECT_EQ(s.hits, 0);
  EXPECT_EQ(s.posts, 0);
}

// A body of exactly max_body_bytes (100) is served, so the cap is inclusive. A second request then
// shows the connection stayed open.
TEST(RequestGate, BodyWithinTheCapIsServedAndTheConnectionKept) {
  velq::HttpServerSettings settings;
  settings.max_body_bytes = 100;
  CountingServer s(settings);
  RawHttpConnection conn(s.port());
  conn.send(http_request("POST", "/echo", {"Host: 127.0.0.1"}, std::string(100, 'x')));
  auto res = conn.read_response();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "len=100");
  conn.send(http_request("GET", "/hit", {"Host: 127.0.0.1"}));
  res = conn.read_response();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "hit");
}

TEST(RequestGate, PostWithoutALengthHasAnEmptyBody) {
  CountingServer s;
  RawHttpConnection conn(s.port());
  // No Content-Length, no Transfer-Encoding: the body is empty, and the
  // next request on the connection is served at once.
  conn.send("POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  auto res = conn.read_response(std::chrono::seconds(3));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "len=0");
  // A bodiless POST to an unrouted path gets 404 without waiting for a body, and the connection
  // still serves the GET that follows.
  conn.send("POST /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  res = conn.read_response(std::chrono::seconds(3));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
  conn.send(http_request("GET", "/hit", {"Host: 127.0.0.1"}));
  res = conn.read_response(std::chrono::seconds(3));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "hit");
}

// HEAD is answered 404 even though a GET route exists for /hit, and the hits counter proves that
// handler never ran.
TEST(RequestGate, HeadIsNotRouted) {
  CountingServer s;
  RawHttpConnection conn(s.port());
  conn.send(http_request("HEAD", "/hit", {"Host: 127.0.0.1"}));
  auto res = conn.read_response();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
  EXPECT_EQ(s.hits, 0);
}

// A connection serves at most 100 requests. Answers 1 to 99 carry "timeout=5, max=100" and no
// Connection header. The 100th carries Connection: close, after which the server closes the
// socket.
TEST(HttpServer, KeepAliveServesOneHundredRequestsPerConnection) {
  CountingServer s;
  RawHttpConnection conn(s.port());
  for (int i = 1; i <= 100; ++i) {
    ASSERT_TRUE(conn.send(http_request("GET", "/hit", {"Host: 127.0.0.1"})));
    auto res = conn.read_response();
    ASSERT_TRUE(res) << "request " << i;
    ASSERT_EQ(res->status, 200);
    if (i < 100) {
      ASSERT_EQ(res->header("Keep-Alive"), "timeout=5, max=100") << "request " << i;
      ASSERT_FALSE(res->has_header("Connection")) << "request " << i;
    } else {
      EXPECT_EQ(res->header("Connection"), "close");
    }
  }
  EXPECT_TRUE(conn.closed_by_peer());
  EXPECT_EQ(s.hits, 100);
}

// bind() must return false with EADDRINUSE as bind_error() even when the holder opted into port
// sharing. The server's own socket must not join that sharing.
TEST(HttpServer, BindFailsOnAPortHeldEvenByASharingListener) {
  // A server asking for SO_REUSEPORT would bind beside this listener and
  // split its connections.
  velq::test::SharingListener holder;
  velq::HttpServerSettings settings;
  settings.port = holder.port();
  velq::HttpServer server(settings);
  EXPECT_FALSE(server.bind());
  EXPECT_EQ(server.bind_error(), EADDRINUSE);
}

// All four requests leave in one write. The answers must come back in request order, including the
// 404 in the middle and a 5000-byte body.
TEST(HttpServer, PipelinedRequestsAreAnsweredInOrderOnOneConnection) {
  CountingServer s;
  RawHttpConnection conn(s.port());
  ASSERT_TRUE(conn.send(http_request("GET", "/hit", {"Host: 127.0.0.1"}) +
                        http_request("POST", "/echo", {"Host: 127.0.0.1"}, "abc") +
                        http_request("POST", "/nowhere", {"Host: 127.0.0.1"}) +
                        http_request("POST", "/echo", {"Host: 127.0.0.1"}, std::string(5000, 'x'))));
  const char* expected[] = {"hit", "len=3", "", "len=5000"};
  int statuses[] = {200, 200, 404, 200};
  for (int i = 0; i < 4; ++i) {
    auto res = conn.read_response(std::chrono::seconds(3));
    ASSERT_TRUE(res) << "answer " << i;
    EXPECT_EQ(res->status, statuses[i]) << "answer " << i;
    EXPECT_EQ(res->body, expected[i]) << "answer " << i;
  }
}

// Every HTTP/1.0 answer, including refusals and 404s, must have a Content-Length equal to the body
// size and no Transfer-Encoding. It must carry one Connection: close even when the client asks for
// keep-alive, and no Keep-Alive header. The server must close afterwards.
TEST(HttpServer, Http10GetsPlainBodiesAndOneConnectionClose) {
  CountingServer s;
  struct Case {
    const char* label;
    std::string request;
    int status;
    std::string body;
  } cases[] = {
      {"served", "GET /hit HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n", 200, "hit"},
      {"asks to keep alive", "GET /hit HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n\r\n", 200, "hit"},
      {"refused", "GET /hit HTTP/1.0\r\nHost: evil.example\r\n\r\n", 403, ""},
      {"not found", "GET /nowhere HTTP/1.0\r\n\r\n", 404, ""},
      {"refused body", "POST /echo HTTP/1.0\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n", 411, ""},
  };
  for (const auto& c : cases) {
    RawHttpConnection conn(s.port());
    conn.send(c.request);
    auto res = conn.read_response();
    ASSERT_TRUE(res) << c.label;
    EXPECT_EQ(res->status, c.status) << c.label;
    EXPECT_EQ(res->body, c.body) << c.label;
    EXPECT_EQ(res->header("Content-Length"), std::to_string(c.body.size())) << c.label;
    EXPECT_FALSE(res->has_header("Transfer-Encoding")) << c.label;
    // Counting the header entries catches a Connection header written twice, which reading a
    // single value would not reveal.
    EXPECT_EQ(res->headers.count("connection"), 1u) << c.label;
    EXPECT_EQ(res->header("Connection"), "close") << c.label;
    EXPECT_FALSE(res->has_header("Keep-Alive")) << c.label;
    EXPECT_TRUE(conn.closed_by_peer(std::chrono::seconds(3))) << c.label;
  }
}

// Short deadlines, so that the cases run in well under a second each.
velq::HttpServerSettings quick_deadlines() {
  velq::HttpServerSettings settings;
  // The head must be complete within 400 ms of its start. The idle limit between requests is 300
  // ms.
  settings.head_timeout = std::chrono::milliseconds(400);
  settings.idle_timeout = std::chrono::milliseconds(300);
  // At 1000 bytes per second, a body that stops after 2 of its 10 bytes falls behind the pace and
  // gets 408 well within the 3-second reads below.
  settings.min_body_rate = 1000;
  return settings;
}

// Four scenarios run on one server: half a head, a head sent byte by byte, a stalled body, and
// silent or idle connections. Only the idle case's single GET reaches a handler, so hits ends at 1
// and posts at 0.
TEST(HttpServer, DeadlinesCoverTheWholeHeadTheBodyAndIdleTime) {
  CountingServer s(quick_deadlines());
  {
    // Half a head: 408 once the head's time is up, then the close.
    RawHttpConnection conn(s.port());
    conn.send("GET /hit HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    auto res = conn.read_response(std::chrono::seconds(3));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 408);
    EXPECT_EQ(res->header("Connection"), "close");
    EXPECT_TRUE(conn.closed_by_peer(std::chrono::seconds(3)));
  }
  {
    // A byte every 100 ms never extends the deadline: it is per head, not
    // per read.
    RawHttpConnection conn(s.port());
    std::string head = "GET /hit HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: aaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n\r\n";
    auto start = std::chrono::steady_clock::now();
    std::optional<velq::test::RawResponse> res;
    for (char c : head) {
      // Each byte is sent on its own, followed by up to 100 ms of waiting for an answer. The head
      // has more than 60 bytes, so finishing it would take over 6 s. A 408 arriving in under 3 s
      // shows that the 400 ms limit runs from the head's start and is not reset by each byte.
      if (!conn.send(std::string_view(&c, 1))) break;
      res = conn.read_response(std::chrono::milliseconds(100));
      if (res) break;
    }
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 408);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  }
  {
    // A body slower than the lowest rate: 408.
    RawHttpConnection conn(s.port());
    // Content-Length promises 10 bytes but only "ab" arrives. The body falls behind the minimum
    // rate, so the server answers 408 and closes.
    conn.send("POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\nab");
    auto res = conn.read_response(std::chrono::seconds(3));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 408);
    EXPECT_TRUE(conn.closed_by_peer(std::chrono::seconds(3)));
  }
  {
    // Connected but silent, or idle after an answer: closed without a reply.
    RawHttpConnection silent(s.port());
    EXPECT_TRUE(silent.closed_by_peer(std::chrono::seconds(3)));
    RawHttpConnection idle(s.port());
    idle.send(http_request("GET", "/hit", {"Host: 127.0.0.1"}));
    ASSERT_TRUE(idle.read_response());
    // The 2-second read returning nothing shows that idle time ends in a silent close, unlike the
    // half head, which got a 408.
    EXPECT_FALSE(idle.read_response(std::chrono::seconds(2)));
    EXPECT_TRUE(idle.closed_by_peer(std::chrono::seconds(1)));
  }
  EXPECT_EQ(s.posts, 0);
  EXPECT_EQ(s.hits, 1);
}

// With default limits, a head passes at up to 100 lines and under 64 KiB, and otherwise gets 431
// and a close. Only the two passing cases reach /hit, so hits ends at 2.
TEST(HttpServer, HeadsOverTheByteOrLineLimitGet431) {
  CountingServer s;
  // The head holds the request line, Host, and fields minus one X-F lines. head_with(99, 10) gives
  // 100 lines and head_with(100, 10) gives 101. Each 1000-byte field line is about 1008 bytes, so
  // 59 of them come to roughly 59,500 bytes, under 65,536, while 69 come to roughly 69,600, over
  // it.
  auto head_with = [](int fields, size_t value_size) {
    std::string head = "GET /hit HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (int i = 1; i < fields; ++i) head += "X-F" + std::to_string(i) + ": " + std::string(value_size, 'v') + "\r\n";
    return head + "\r\n";
  };
  struct Case {
    const char* label;
    std::string request;
    int status;
  } cases[] = {
      {"100 lines", head_with(99, 10), 200},
      {"101 lines", head_with(100, 10), 431},
      {"just under 64 KiB", head_with(60, 1000), 200},
      {"over 64 KiB", head_with(70, 1000), 431},
      {"one huge line", "GET /hit HTTP/1.1\r\nX-Big: " + std::string(200'000, 'b') + "\r\n\r\n", 431},
  };
  for (const auto& c : cases) {
    RawHttpConnection conn(s.port());
    conn.send(c.request);
    auto res = conn.read_response(std::chrono::seconds(3));
    ASSERT_TRUE(res) << c.label;
    EXPECT_EQ(res->status, c.status) << c.label;
    // Only a 431 is checked for a close.
    if (c.status == 431) EXPECT_TRUE(conn.closed_by_peer(std::chrono::seconds(3))) << c.label;
  }
  EXPECT_EQ(s.hits, 2);
}

// The four heads are a NUL byte inside Host, an unknown protocol version, a request line with no
// target, and a field name containing a space. 403 is accepted as well as 400 because the NUL
// inside Host may be refused by the Host check rather than by the parser.
TEST(HttpServer, MalformedHeadsGet400AndClose) {
  CountingServer s;
  using namespace std::string_literals;
  // The s suffix keeps the embedded NUL inside the string instead of ending it there.
  const std::string heads[] = {
      "GET /hit HTTP/1.1\r\nHost: 127.0.0.1\0.evil.example\r\n\r\n"s,
      "GET /hit HTTP/9.9\r\n\r\n",
      "GET\r\n\r\n",
      "GET /hit HTTP/1.1\r\nBad Name: x\r\n\r\n",
  };
  for (const auto& h : heads) {
    RawHttpConnection conn(s.port());
    conn.send(h);
    auto res = conn.read_response(std::chrono::seconds(3));
    ASSERT_TRUE(res) << h;
    EXPECT_TRUE(res->status == 400 || res->status == 403) << h;
    EXPECT_TRUE(conn.closed_by_peer(std::chrono::seconds(3))) << h;
  }
  EXPECT_EQ(s.hits, 0);
}

// The slow handler blocks one worker until it is released. InProcessServer runs only two workers,
// so the five fast requests, each on its own connection, show that the remaining worker keeps
// serving.
TEST(HttpServer, ASlowHandlerDoesNotHoldUpOtherConnections) {
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  InProcessServer s;
  s.server.Get("/slow", [&](const velq::HttpRequest&, velq::HttpResponse& res) {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return release; });
    res.set_content("slow", "text/plain");
  });
  s.server.Get("/fast", [](const velq::HttpRequest&, velq::HttpResponse& res) { res.set_content("fast", "text/plain"); });
  s.start();
  RawHttpConnection slow(s.port());
  slow.send(http_request("GET", "/slow", {"Host: 127.0.0.1"}));
  for (int i = 0; i < 5; ++i) {
    RawHttpConnection fast(s.port());
    fast.send(http_request("GET", "/fast", {"Host: 127.0.0.1"}));
    auto res = fast.read_response(std::chrono::seconds(3));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, "fast");
  }
  {
    // The flag is set under the mutex so that the handler's wait predicate cannot miss it between
    // checking and sleeping.
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  auto res = slow.read_response(std::chrono::seconds(3));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "slow");
}

// Inodes of this machine's TCP sockets bound to local_port: listening ones,
// and connected ones whose peer is on peer_port.
std::set<std::string> tcp_socket_inodes(int local_port, int peer_port) {
  // In each table row, fields 2 and 3 are the local and remote addresses, written as hex address,
  // colon, hex port. Field 4 is the state in hex, and field 10 is the inode. The first row holds
  // column names and is skipped.
  std::set<std::string> inodes;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // column names
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      // The port is parsed as hex after the colon, so "00000000:1F90" gives 0x1F90, which is 8080.
      auto port_of = [](const std::string& address) { return std::stoi(address.substr(address.find(':') + 1), nullptr, 16); };
      // Rows with inode 0 are skipped because they cannot be matched against any descriptor's
      // socket link.
      if (port_of(local) != local_port || inode == "0") continue;
      // In the kernel's numbering, state 0A is listening and 01 is established. The peer_port test
      // picks the accepted end whose peer is the test's client socket.
      if (state == "0A" || (state == "01" && port_of(remote) == peer_port)) inodes.insert(inode);
    }
  }
  return inodes;
}

TEST(HttpServer, ListeningAndAcceptedSocketsAreCloseOnExec) {
  CountingServer s;
  RawHttpConnection conn(s.port());
  conn.send(http_request("GET", "/hit", {"Host: 127.0.0.1"}));
  ASSERT_TRUE(conn.read_response());
  // Only the server's listener and the connection it accepted from conn are
  // looked at: the server may be closing others meanwhile, and a descriptor
  // it closes may be reused by the time fcntl runs. The link text is read
  // without touching the descriptor itself.
  std::set<std::string> inodes = tcp_socket_inodes(s.port(), conn.local_port());
  // The client end of conn has local port conn.local_port(), not s.port(), so only the listener
  // and the accepted socket remain.
  ASSERT_EQ(inodes.size(), 2u);
  int sockets = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
    if (ec || !target.starts_with("socket:[")) continue;
    // A link target reads "socket:[N]". substr(8, size - 9) drops the 8-character prefix and the
    // closing bracket, leaving N.
    if (!inodes.contains(target.substr(8, target.size() - 9))) continue;
    ++sockets;
    int fd = std::stoi(entry.path().filename().string());
    // The server runs in this process, so its descriptors appear here. Each one must carry
    // FD_CLOEXEC so that a program started through exec does not inherit it.
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << "descriptor " << fd;
  }
  EXPECT_EQ(sockets, 2);
}

// The default worker count must be at least eight on any machine.
TEST(HttpServer, WorkerCountIsAtLeastEight) { EXPECT_GE(velq::default_http_worker_threads(), 8u); }

}  // namespace
