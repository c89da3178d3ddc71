#include "server/http_server.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cerrno>
#include <thread>

#include "server/http_connection.h"
#include "platform/tcp_listener.h"

namespace velq {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct HttpServer::Route {
  std::string method;
  std::string path;
  bool every_path = false;  // path is then not looked at
  Handler handler;
};

// The I/O side: io_threads io_contexts, each run by one thread (no locks
// between the steps of a connection, which lives on one of them), the
// acceptor on the first, and the handler pool. Declared so that the pool
// goes before the io_contexts: a handler still running posts its answer into
// an io_context that exists. The body budget goes last: the connections
// that the io_contexts drop give their reservations back to it.
struct HttpServer::Engine {
  explicit Engine(const HttpServer* server)
      : budget(std::max(server->settings().body_budget_bytes, server->settings().max_body_bytes)),
        ios(make_contexts(server->settings().io_threads)),
        handlers(server->settings().worker_threads),
        acceptor(*ios[0]),
        retry_timer(*ios[0]),
        context(std::make_shared<ConnectionContext>(ConnectionContext{server, &handlers, &budget})) {}

  static std::vector<std::unique_ptr<asio::io_context>> make_contexts(size_t n) {
    std::vector<std::unique_ptr<asio::io_context>> out;
    for (size_t i = 0; i < std::max<size_t>(n, 1); ++i) out.push_back(std::make_unique<asio::io_context>(1));
    return out;
  }

  // Accepts every pending connection each time the listener is readable,
  // handing them to the io_contexts in turn.
  void accept_loop() {
    acceptor.async_wait(tcp::acceptor::wait_read, [this](boost::system::error_code ec) {
      if (ec) return;  // closed by stop()
      for (;;) {
        int fd = platform::accept_tcp_connection(acceptor.native_handle());
        if (fd == -EAGAIN || fd == -EWOULDBLOCK) break;
        if (fd < 0) {
          // Out of descriptors (or memory): the pending connections wait in
          // the backlog until some close, instead of spinning here.
          retry_timer.expires_after(std::chrono::milliseconds(50));
          retry_timer.async_wait([this](boost::system::error_code ec) {
            if (!ec) accept_loop();
          });
          return;
        }
        platform::UniqueFd owned(fd);
        asio::io_context& io = *ios[next_io++ % ios.size()];
        tcp::socket socket(io);
        boost::system::error_code assign_error;
        socket.assign(protocol, fd, assign_error);
        if (assign_error) continue;
        owned.release();
        asio::post(io, [socket = std::move(socket), context = context]() mutable {
          serve_connection(std::move(socket), std::move(context));
        });
      }
      accept_loop();
    });
  }

  BodyBudget budget;
  std::vector<std::unique_ptr<asio::io_context>> ios;
  HandlerPool handlers;
  tcp::acceptor acceptor;
  asio::steady_timer retry_timer;
  tcp protocol = tcp::v4();
  size_t next_io = 0;  // used on the first io_context's thread only
  std::shared_ptr<const ConnectionContext> context;
  std::atomic<bool> running{false};
  std::atomic<bool> stopped{false};
};

size_t default_http_worker_threads() {
  unsigned hw = std::thread::hardware_concurrency();
  if (hw == 0) return 8;
  return std::max<size_t>(8, hw - 1);
}

size_t default_http_io_threads() {
  unsigned hw = std::thread::hardware_concurrency();
  return std::clamp<size_t>(hw / 2, 2, 4);
}

HttpServer::HttpServer(HttpServerSettings settings)
    : settings_(std::move(settings)), engine_(std::make_unique<Engine>(this)) {}

HttpServer::~HttpServer() {
  stop();
  engine_.reset();  // before the routes and settings its connections use
}

void HttpServer::Get(const std::string& path, Handler handler) {
  routes_.push_back({"GET", path, false, guard_handler(std::move(handler))});
}

void HttpServer::Post(const std::string& path, Handler handler) {
  routes_.push_back({"POST", path, false, guard_handler(std::move(handler))});
}

void HttpServer::Options(const std::string& path, Handler handler) {
  routes_.push_back({"OPTIONS", path, false, guard_handler(std::move(handler))});
}

void HttpServer::OptionsOnEveryPath(Handler handler) {
  routes_.push_back({"OPTIONS", {}, true, guard_handler(std::move(handler))});
}

void HttpServer::route(const HttpRequest& req, HttpResponse& res) const {
  for (const auto& r : routes_) {
    if (r.method == req.method && (r.every_path || r.path == req.path)) {
      r.handler(req, res);
      return;
    }
  }
  res = HttpResponse();
  res.status = 404;
}

bool HttpServer::bind() {
  platform::TcpListener listener = platform::open_tcp_listener(settings_.host, settings_.port);
  if (!listener.fd) {
    bind_error_ = listener.error ? listener.error : EADDRNOTAVAIL;
    return false;
  }
  engine_->protocol = listener.ipv6 ? tcp::v6() : tcp::v4();
  boost::system::error_code ec;
  engine_->acceptor.assign(engine_->protocol, listener.fd.get(), ec);
  if (ec) {
    bind_error_ = ec.value();
    return false;
  }
  listener.fd.release();
  port_ = listener.port;
  bind_error_ = 0;
  return true;
}

bool HttpServer::listen() {
  Engine& e = *engine_;
  if (!e.acceptor.is_open() || e.stopped) return false;
  e.handlers.start();
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work;
  for (auto& io : e.ios) work.push_back(asio::make_work_guard(*io));
  e.accept_loop();
  std::vector<std::thread> threads;
  for (size_t i = 1; i < e.ios.size(); ++i) threads.emplace_back([&e, i] { e.ios[i]->run(); });
  e.running = true;
  if (e.stopped) stop();  // stop() came before running was set
  e.ios[0]->run();
  for (auto& t : threads) t.join();
  e.running = false;
  return true;
}

void HttpServer::stop() {
  Engine& e = *engine_;
  e.stopped = true;
  for (auto& io : e.ios) io->stop();
}

bool HttpServer::is_running() const { return engine_->running; }

const BodyBudget& HttpServer::body_budget() const { return engine_->budget; }

}  // namespace velq
