#include "host/http_server.h"

#include <algorithm>
#include <cerrno>
#include <thread>

#include "host/handler_guard.h"
#include "platform/socket_options.h"

namespace velq {
namespace {

constexpr size_t kKeepAliveRequests = 100;
constexpr time_t kTimeoutSeconds = 5;

// Answers status and makes the library close the connection after the
// answer. The library closes a connection only when writing an answer
// fails, so the (empty) body goes out through a chunked provider that
// finishes the body and then reports failure.
void refuse_and_close(httplib::Response& res, int status) {
  res.status = status;
  res.set_header("Connection", "close");
  res.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
    sink.done();
    return false;
  });
}

}  // namespace

size_t default_http_worker_threads() {
  unsigned hw = std::thread::hardware_concurrency();
  if (hw == 0) return 8;
  return std::max<size_t>(8, hw - 1);
}

HttpServer::HttpServer(HttpServerSettings settings) : settings_(std::move(settings)) {
  size_t workers = settings_.worker_threads;
  server_.new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
  server_.set_keep_alive_max_count(kKeepAliveRequests);
  server_.set_keep_alive_timeout(kTimeoutSeconds);
  server_.set_read_timeout(kTimeoutSeconds, 0);
  server_.set_write_timeout(kTimeoutSeconds, 0);
  server_.set_payload_max_length(settings_.max_body_bytes);
  // Answers go out as head and body in two writes; without this the body
  // waits for the client's delayed acknowledgement (about 40 ms per answer
  // on a kept-alive connection).
  server_.set_tcp_nodelay(true);
  server_.set_socket_options([](socket_t fd) { platform::prepare_listening_socket(fd); });
  server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) { return gate(req, res); });
}

void HttpServer::Get(const std::string& path, Handler handler) { server_.Get(path, guard_handler(std::move(handler))); }

void HttpServer::Post(const std::string& path, Handler handler) {
  Handler guarded = guard_handler(std::move(handler));
  body_method_routes_.push_back({"POST", path, guarded});
  server_.Post(path, std::move(guarded));
}

void HttpServer::Options(const std::string& pattern, Handler handler) {
  server_.Options(pattern, guard_handler(std::move(handler)));
}

httplib::Server::HandlerResponse HttpServer::gate(const httplib::Request& req, httplib::Response& res) {
  GateVerdict verdict = check_request(req, settings_.access, settings_.max_body_bytes);
  switch (verdict.action) {
    case GateVerdict::Action::Pass:
      return httplib::Server::HandlerResponse::Unhandled;
    case GateVerdict::Action::Refuse:
      if (verdict.close_connection)
        refuse_and_close(res, verdict.status);
      else
        res.status = verdict.status;
      return httplib::Server::HandlerResponse::Handled;
    case GateVerdict::Action::DispatchWithoutBody:
      dispatch_without_body(req, res);
      return httplib::Server::HandlerResponse::Handled;
  }
  return httplib::Server::HandlerResponse::Unhandled;
}

void HttpServer::dispatch_without_body(const httplib::Request& req, httplib::Response& res) {
  for (const auto& route : body_method_routes_) {
    if (route.method != req.method) continue;
    if (req.path == route.path) {
      route.handler(req, res);
      if (res.status == -1) res.status = 200;
      return;
    }
  }
  res.status = 404;
}

bool HttpServer::bind() {
  errno = 0;
  if (settings_.port == 0) {
    port_ = server_.bind_to_any_port(settings_.host);
    bind_error_ = port_ > 0 ? 0 : (errno ? errno : EADDRNOTAVAIL);
    return port_ > 0;
  }
  if (!server_.bind_to_port(settings_.host, settings_.port)) {
    bind_error_ = errno ? errno : EADDRNOTAVAIL;
    return false;
  }
  port_ = settings_.port;
  return true;
}

bool HttpServer::listen() { return server_.listen_after_bind(); }

void HttpServer::stop() { server_.stop(); }

}  // namespace velq
