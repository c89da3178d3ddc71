/*
 * Exercises the HTTP server over real sockets: each test builds an InProcessServer (or the
 * counting subclass), registers routes, starts it, then writes hand-made requests through
 * RawHttpConnection and reads back parsed replies. The cases cover the exception guard's 500
 * answers, the request gate that refuses bodies, foreign hosts and bad lengths, keep-alive limits,
 * port binding and the worker count. Every test registers its routes before start() is called.
 * CountingServer's counters are atomics because handlers bump them on server threads while the
 * test thread reads them.
 */
#include "host/http_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "host/handler_guard.h"
#include "in_process_server.h"
#include "support/raw_http.h"

namespace {

using velq::test::http_request;
using velq::test::InProcessServer;
using velq::test::RawHttpConnection;

// CR and LF become the two-character escapes, other text passes unchanged, and empty text becomes
// "UNKNOWN", so the header value can never carry a line break.
TEST(HandlerGuard, EscapesLineBreaksAndNamesSilentExceptions) {
  EXPECT_EQ(velq::escape_exception_text("a\nb\r\nc"), "a\\nb\\r\\nc");
  EXPECT_EQ(velq::escape_exception_text("plain"), "plain");
  EXPECT_EQ(velq::escape_exception_text(""), "UNKNOWN");
}

// Each handler fails in a different way; all must come back as a 500 with an empty body and the
// escaped message in the EXCEPTION_WHAT header.
TEST(HandlerGuard, ThrowingHandlersAnswer500WithTheEscapedMessage) {
  InProcessServer s;
  s.server.Get("/std", [](const velq::HttpRequest&, velq::HttpResponse&) {
    throw std::runtime_error("first line\nsecond\rthird");
  });
  // This handler has already set a body and a header before throwing; the loop below requires both
  // to be discarded, so a failed handler never leaks a half-built reply.
  s.server.Get("/half", [](const velq::HttpRequest&, velq::HttpResponse& res) {
    res.set_content("{\"partial\":true}", "application/json");
    res.set_header("X-Partial", "1");
    throw std::logic_error("late failure");
  });
  // A thrown int has no message, and an exception with empty text has none either; both are
  // expected as "UNKNOWN".
  s.server.Get("/int", [](const velq::HttpRequest&, velq::HttpResponse&) { throw 42; });
  s.server.Get("/empty", [](const velq::HttpRequest&, velq::HttpResponse&) { throw std::runtime_error(""); });
  s.server.Post("/post", [](const velq::HttpRequest&, velq::HttpResponse&) { throw std::runtime_error("in post"); });
  s.start();

  RawHttpConnection c(s.port());
  // One connection is reused for every case, so after each 500 the server must have sent a
  // complete reply and kept the connection open.
  auto get = [&c](const char* path) {
    c.send(http_request("GET", path, {"Host: 127.0.0.1"}));
    return c.read_response();
  };
  struct Case {
    const char* path;
    const char* header;
  } cases[] = {{"/std", "first line\\nsecond\\rthird"}, {"/half", "late failure"}, {"/int", "UNKNOWN"},
               {"/empty", "UNKNOWN"}};
  for (const auto& cs : cases) {
    auto res = get(cs.path);
    ASSERT_TRUE(res) << cs.path;
    EXPECT_EQ(res->status, 500) << cs.path;
    EXPECT_EQ(res->header("EXCEPTION_WHAT"), cs.header) << cs.path;
    EXPECT_EQ(res->body, "") << cs.path;
    EXPECT_FALSE(res->has_header("X-Partial")) << cs.path;
  }
  // The POST route checks that the guard also covers a method with a body.
  c.send(http_request("POST", "/post", {"Host: 127.0.0.1", "Content-Type: application/json"}, "{}"));
  auto res = c.read_response();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500);
  EXPECT_EQ(res->header("EXCEPTION_WHAT"), "in post");
  // The server goes on serving, on the same connection.
  auto again = get("/int");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 500);
}

// A server whose routes count their calls, to see whether bytes smuggled in
// a refused request's body were ever taken for a request.
struct CountingServer : InProcessServer {
  // The constructor registers the routes and starts the server itself, so a test gets a listening
  // server from the declaration alone.
  explicit CountingServer(velq::HttpServerSettings settings = {}) : InProcessServer(std::move(settings)) {
    server.Get("/hit", [this](const velq::HttpRequest&, velq::HttpResponse& res) {
      ++hits;
      res.set_content("hit", "text/plain");
    });
    server.Post("/echo", [this](const velq::HttpRequest& req, velq::HttpResponse& res) {
      ++posts;
      res.set_content("len=" + std::to_string(req.body.size()), "text/plain");
    });
    // OPTIONS answers 204 on any path, so the OPTIONS case below can only be refused by the gate,
    // never for lack of a route.
    server.Options(".*", [](const velq::HttpRequest&, velq::HttpResponse& res) { res.status = 204; });
    start();
  }
  std::atomic<int> hits{0};
  std::atomic<int> posts{0};
};

// A complete GET /hit request; sent as a body, it would raise hits above zero if the server ever
// parsed it as the next request.
const std::string kSmuggled = "GET /hit HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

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
    // A fresh connection per case, because each refusal is expected to close its connection.
    RawHttpConnection conn(s.port());
    // The body arrives after the head, as a second write would.
    auto head_end = c.request.find("\r\n\r\n") + 4;
    // Only the head goes first, and the reply is read before any body is sent, so the refusal must
    // come from the headers alone.
    ASSERT_TRUE(conn.send(c.request.substr(0, head_end)));
    auto res = conn.read_response();
    ASSERT_TRUE(res) << c.label;
    EXPECT_EQ(res->status, c.status) << c.label;
    // The body follows the refusal; closed_by_peer then shows the server dropped the connection
    // instead of reading those bytes as a request.
    conn.send(c.request.substr(head_end));
    EXPECT_TRUE(conn.closed_by_peer()) << c.label;
  }
  // No hits and no posts: neither the smuggled GET nor any refused POST reached a handler.
  EXPECT_EQ(s.hits, 0);
  EXPECT_EQ(s.posts, 0);
}

TEST(RequestGate, BodyWithinTheCapIsServedAndTheConnectionKept) {
  velq::HttpServerSettings settings;
  settings.max_body_bytes = 100;
  CountingServer s(settings);
  RawHttpConnection conn(s.port());
  // Exactly 100 bytes, equal to max_body_bytes: the cap is inclusive, since this is served while
  // Content-Length 101 above gets 413.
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
  // A bounded wait: if the server waited for a body that never comes, this read would time out
  // instead of seeing "len=0".
  auto res = conn.read_response(std::chrono::seconds(3));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "len=0");
  // A 404 for an unknown path must also leave the connection usable for the GET that follows.
  conn.send("POST /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  res = conn.read_response(std::chrono::seconds(3));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
  conn.send(http_request("GET", "/hit", {"Host: 127.0.0.1"}));
  res = conn.read_response(std::chrono::seconds(3));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "hit");
}

TEST(RequestGate, HeadIsNotRouted) {
  CountingServer s;
  RawHttpConnection conn(s.port());
  // /hit has only a GET route, and HEAD is expected to get 404 without running that handler.
  conn.send(http_request("HEAD", "/hit", {"Host: 127.0.0.1"}));
  auto res = conn.read_response();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
  EXPECT_EQ(s.hits, 0);
}

TEST(HttpServer, KeepAliveServesOneHundredRequestsPerConnection) {
  CountingServer s;
  RawHttpConnection conn(s.port());
  for (int i = 1; i <= 100; ++i) {
    ASSERT_TRUE(conn.send(http_request("GET", "/hit", {"Host: 127.0.0.1"})));
    auto res = conn.read_response();
    ASSERT_TRUE(res) << "request " << i;
    ASSERT_EQ(res->status, 200);
    // Replies 1 to 99 carry Keep-Alive "timeout=5, max=100" and no Connection header; the 100th
    // says Connection: close and the server then closes.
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

TEST(HttpServer, BindFailsOnAPortHeldEvenByASharingListener) {
  // A server asking for SO_REUSEPORT would bind beside this listener and
  // split its connections.
  velq::test::SharingListener holder;
  velq::HttpServerSettings settings;
  settings.port = holder.port();
  velq::HttpServer server(settings);
  // bind() reports failure and bind_error() keeps the errno, EADDRINUSE here.
  EXPECT_FALSE(server.bind());
  EXPECT_EQ(server.bind_error(), EADDRINUSE);
}

TEST(HttpServer, WorkerCountIsAtLeastEight) { EXPECT_GE(velq::default_http_worker_threads(), 8u); }

}  // namespace
