#pragma once
// A scripted HTTP/1.1 server on a free loopback port, for tests of code that
// calls out: model providers, model hubs, release downloads. Replies are set
// per path; a reply can honour byte ranges, cut the connection in the middle
// of its body, or stall. Optional TLS with a given certificate and key. One
// request per connection (every reply says "Connection: close").

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/unique_fd.h"

namespace velq::test {

struct FakeRequest {
  std::string method;
  std::string target;  // as sent: "/path?query", or a full URL through a proxy
  std::string path;    // target without the query
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string body;

  // The first value of a header (name in any case), or "".
  std::string header(std::string_view name) const;
};

struct FakeReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Answers "Range: bytes=N-" with 206 and the rest of the body (416 when N
  // is past the end); otherwise the range is ignored and 200 sent.
  bool honour_range = false;
  // Sends the body chunked, without a Content-Length.
  bool chunked = false;
  // Sends this many body bytes after announcing the whole length, then
  // closes the connection.
  std::optional<size_t> cut_after;
  // Sends this many body bytes, then nothing until the client goes away or
  // the server stops.
  std::optional<size_t> stall_after;
  // Reads the request, then sends nothing for this long before the reply.
  std::chrono::milliseconds silent_for{0};
  // Reads the request, then closes the connection without a reply.
  bool close_without_reply = false;
};

using FakeHandler = std::function<FakeReply(const FakeRequest&)>;

struct FakeTls {
  std::string cert_pem;  // the server certificate (and any intermediates)
  std::string key_pem;
};

class FakeHttpServer {
 public:
  // Listens at once on 127.0.0.1 (throws std::runtime_error when it cannot).
  explicit FakeHttpServer(std::optional<FakeTls> tls = std::nullopt);
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT" + path (https with TLS).
  std::string url(std::string_view path) const;

  // The same reply to every request for path (any method); a path without a
  // reply gets 404.
  void reply(const std::string& path, FakeReply reply);
  void handle(const std::string& path, FakeHandler handler);

  // Every request received so far, in arrival order.
  std::vector<FakeRequest> requests() const;
  size_t request_count(std::string_view path) const;

  // Closes the listener and every connection, and joins the threads.
  void stop();

 private:
  struct Tls;
  class Connection;
  void accept_loop();
  void serve(int fd);
  FakeReply answer(const FakeRequest& request);

  std::unique_ptr<Tls> tls_;
  platform::UniqueFd listener_;
  int port_ = 0;
  std::thread acceptor_;

  mutable std::mutex mutex_;  // guards everything below
  std::map<std::string, FakeHandler> handlers_;
  std::vector<FakeRequest> requests_;
  std::vector<int> open_fds_;
  std::vector<std::thread> workers_;
  bool stopping_ = false;
};

}  // namespace velq::test
