#pragma once
// The service's HTTP/1.1 server: the route table, the request gate in front
// of it, the handler exception guard, and the connection rules the service
// relies on (keep-alive of 100 requests, deadlines per request, head and
// body limits).
//
// A few I/O threads only accept, parse and write; handlers run on a pool of
// their own, so a slow handler never stalls another connection. Requests on
// one connection are answered one after another, in order.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "server/body_budget.h"
#include "server/handler_guard.h"
#include "server/http_message.h"
#include "server/request_gate.h"

namespace velq {

inline constexpr const char* kDefaultHttpHost = "127.0.0.1";
inline constexpr uint64_t kDefaultMaxBodyBytes = 64ull * 1024 * 1024;
// Two of the largest bodies at once: parsing and answering a body costs a few
// times its size, so the budget, not the number of clients, sets the peak.
inline constexpr uint64_t kDefaultBodyBudgetBytes = 128ull * 1024 * 1024;

// The larger of 8 and (hardware threads - 1); 8 when that number is unknown.
size_t default_http_worker_threads();
// Half the hardware threads, at least 2 and at most 4.
size_t default_http_io_threads();

struct HttpServerSettings {
  std::string host = kDefaultHttpHost;
  int port = 0;  // 0: any free port (tests)
  AccessPolicy access;
  uint64_t max_body_bytes = kDefaultMaxBodyBytes;
  // The bytes all bodies being read or handled may hold together (never
  // less than max_body_bytes, so that the largest body fits alone). A body
  // past what is left waits, unread, for room until its body deadline
  // would have passed, then gets 503; and at the end of each
  // body_stall_timeout while it waits some of it must have come (unread,
  // in its socket), else 408 and its place in the queue goes to the next
  // wait: a client that announced a body and left must not hold back every
  // body behind it. Bodies of at most small_body_bytes are read outside
  // it: they must never queue behind large ones, and even one per
  // connection the process can hold adds up to little.
  uint64_t body_budget_bytes = kDefaultBodyBudgetBytes;
  uint64_t small_body_bytes = 64 * 1024;
  size_t worker_threads = default_http_worker_threads();  // the handler pool
  size_t io_threads = default_http_io_threads();
  // A request's whole head must arrive within head_timeout of its first
  // byte (of the connection's start, for its first request); its body then
  // gets head_timeout plus its length at min_body_rate. An answer gets
  // head_timeout plus its length at min_body_rate to be written. Between
  // requests a connection may sit idle for idle_timeout.
  std::chrono::milliseconds head_timeout{10'000};
  std::chrono::milliseconds idle_timeout{5'000};
  uint64_t min_body_rate = 16 * 1024;  // bytes per second
  // A body must also keep min_body_rate's pace on the way, not only by its
  // deadline: at the end of each body_stall_timeout while it is read it
  // must hold what that rate brings from the moment it could first be read,
  // less the smaller of head_timeout and one window (the lag the deadline
  // itself allows), and some of it must have come at all; else 408 and its
  // share of the budget goes back at once. The deadline alone would let a
  // client that announced the largest body and sends a little now and then
  // hold its share of the body budget for over an hour. A client that sends
  // steadily at min_body_rate or faster is never cut; one below it is cut
  // within a window of falling a lag behind. See body_pace.h.
  std::chrono::milliseconds body_stall_timeout{30'000};
  size_t max_head_bytes = 64 * 1024;
  size_t max_head_lines = 100;  // request line included
};

class HttpServer {
 public:
  using Handler = HttpHandler;

  explicit HttpServer(HttpServerSettings settings);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Routes are tried in registration order, the first match winning; every
  // handler runs inside guard_handler. Paths are compared whole and
  // literally: request text never goes through a pattern matcher, whose
  // cost or stack could grow with a path the client chose. Register all
  // routes before listen().
  void Get(const std::string& path, Handler handler);
  void Post(const std::string& path, Handler handler);
  void Options(const std::string& path, Handler handler);
  // OPTIONS on every path (the CORS preflight).
  void OptionsOnEveryPath(Handler handler);

  // Binds the address and port and starts queueing connections. False when
  // that fails; bind_error() then holds the errno seen.
  bool bind();
  int bind_error() const { return bind_error_; }
  int port() const { return port_; }
  const HttpServerSettings& settings() const { return settings_; }
  const BodyBudget& body_budget() const;

  // Serves on the calling thread and io_threads - 1 more until stop();
  // false when serving could not start (not bound).
  bool listen();
  // Ends listen() (from any thread); connections are dropped.
  void stop();
  bool is_running() const;

  // The answer to one request, as the route table gives it (404 when no
  // route matches). Runs on the handler pool.
  void route(const HttpRequest& req, HttpResponse& res) const;

 private:
  struct Route;
  struct Engine;  // the I/O library's side

  HttpServerSettings settings_;
  std::vector<Route> routes_;
  std::unique_ptr<Engine> engine_;
  int port_ = 0;
  int bind_error_ = 0;
};

}  // namespace velq
