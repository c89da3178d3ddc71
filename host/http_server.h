#pragma once
// The service's HTTP/1.1 server: the route table, the request gate in front
// of it, the handler exception guard, and the library settings the service
// relies on (keep-alive of 100 requests, 5 s timeouts, worker count).

#include <httplib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/request_gate.h"
#include "host/startup_config.h"

namespace velq {

// The larger of 8 and (hardware threads - 1); 8 when that number is unknown.
size_t default_http_worker_threads();

struct HttpServerSettings {
  std::string host = kDefaultHttpHost;
  int port = 0;  // 0: any free port (tests)
  AccessPolicy access;
  uint64_t max_body_bytes = kDefaultMaxBodyBytes;
  size_t worker_threads = default_http_worker_threads();
};

class HttpServer {
 public:
  using Handler = httplib::Server::Handler;

  explicit HttpServer(HttpServerSettings settings);
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Routes are tried in registration order, the first whole-path match
  // winning; every handler runs inside guard_handler. GET and POST paths
  // are literal; an OPTIONS pattern is a regular expression.
  void Get(const std::string& path, Handler handler);
  void Post(const std::string& path, Handler handler);
  void Options(const std::string& pattern, Handler handler);

  // Binds the address and port. False when that fails; bind_error() then
  // holds the errno seen.
  bool bind();
  int bind_error() const { return bind_error_; }
  int port() const { return port_; }
  const HttpServerSettings& settings() const { return settings_; }

  // Serves until stop(); false when serving could not start.
  bool listen();
  void stop();
  bool is_running() const { return server_.is_running(); }

 private:
  struct Route {
    std::string method;
    std::string path;
    Handler handler;
  };

  httplib::Server::HandlerResponse gate(const httplib::Request& req, httplib::Response& res);
  void dispatch_without_body(const httplib::Request& req, httplib::Response& res);

  HttpServerSettings settings_;
  httplib::Server server_;
  // The routes of body methods, for requests that declare no body: those the
  // gate answers itself (the library would wait for the connection's end).
  std::vector<Route> body_method_routes_;
  int port_ = 0;
  int bind_error_ = 0;
};

}  // namespace velq
