#pragma once
// An HttpServer on a free loopback port, serving on its own thread for the
// life of the object.

#include <thread>

#include "server/http_server.h"
#include "support/wait.h"

namespace velq::test {

class InProcessServer {
 public:
  explicit InProcessServer(HttpServerSettings settings = {}) : server(with_any_port(std::move(settings))) {}
  ~InProcessServer() {
    server.stop();
    if (thread_.joinable()) thread_.join();
  }

  // Call after registering routes.
  void start() {
    if (!server.bind()) throw std::runtime_error("bind failed");
    thread_ = std::thread([this] { server.listen(); });
    if (!wait_until([this] { return server.is_running(); })) throw std::runtime_error("not listening");
  }
  int port() const { return server.port(); }

  HttpServer server;

 private:
  static HttpServerSettings with_any_port(HttpServerSettings s) {
    s.port = 0;
    s.worker_threads = 2;
    return s;
  }
  std::thread thread_;
};

}  // namespace velq::test
